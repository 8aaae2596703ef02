// The debug check of a document: the invariants the driver's records keep
// between any two calls (tiff_doc_check.cpp lists them), checked at every
// export of the driver in the sanitizer and fuzz builds
// (KEMTIFFN_CHECK_INVARIANTS) and compiled out otherwise. A broken invariant
// aborts with a message naming it and the export that found it.
#pragma once

namespace kem {

struct TiffDoc;

#if KEMTIFFN_CHECK_INVARIANTS
// The name of the first broken invariant of doc, or null when it holds all.
const char *TiffDocBrokenInvariant(const TiffDoc *doc);
// Aborts, naming the broken invariant and where, unless doc holds all.
void TiffDocCheck(const TiffDoc *doc, const char *where);

// Checks the document when an export begins and again when it returns.
class DocumentCheck {
 public:
  DocumentCheck(const TiffDoc *doc, const char *where) : doc_(doc), where_(where) {
    TiffDocCheck(doc_, where_);
  }
  ~DocumentCheck() { TiffDocCheck(doc_, where_); }
  DocumentCheck(const DocumentCheck &) = delete;
  DocumentCheck &operator=(const DocumentCheck &) = delete;

 private:
  const TiffDoc *doc_;
  const char *where_;
};
#else
inline void TiffDocCheck(const TiffDoc *, const char *) {}
class DocumentCheck {
 public:
  DocumentCheck(const TiffDoc *, const char *) {}
};
#endif

} // namespace kem
