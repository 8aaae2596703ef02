/*
 * Turns TIFF or BigTIFF bytes into per-page snapshots of directory, out-of-line values and strips,
 * compares two snapshots, and checks a file against one through the KemTiff exports or, where
 * compiled in, against a page count through libtiff. SnapshotOf follows the links with a Reader
 * that hides the field widths of the two formats, and stops at the first fault but keeps the pages
 * before it. The checks describe the first problem as text and return an empty string when they
 * find none. The libtiff walk collects errors in globals, so walks must not overlap.
 */
#include "support/tiff_snapshot.h"

#include <cstdarg>
#include <cstdio>
#include <set>

#include "kemtiffn.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

#if KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace kemtest {
namespace {

// Bytes per element of the field types of TIFF 6.0 (1 to 12), IFD (13) and
// BigTIFF's LONG8, SLONG8 and IFD8 (16 to 18).
uint32_t ElementSize(uint16_t type) {
  // Indexed by type number. Size 0 marks numbers without a known type, and ReadPage then looks for
  // no out-of-line value.
  static constexpr uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < sizeof kSizes ? kSizes[type] : 0;
}

struct Entry {
  uint16_t tag, type;
  uint64_t count, field;  // field: the value field as a number (offset when out of line)
  uint64_t fieldAt;       // where the value field lies in the file
};

// Reads a classic or a BigTIFF file (version 43: 8-byte counts, offsets and
// links, 20-byte entries, values of up to 8 bytes in their entry).
class Reader {
 public:
  explicit Reader(const std::string &bytes)
      : bytes_(bytes), big_(bytes.size() > 0 && bytes[0] == 'M'),
        bigTiff_(bytes.size() >= 16 && ReadU16(bytes, 2, big_) == 43) {}

  bool Has(uint64_t offset, uint64_t size) const { return offset + size <= bytes_.size(); }
  uint16_t U16(uint64_t at) const { return ReadU16(bytes_, uint32_t(at), big_); }
  uint32_t U32(uint64_t at) const { return ReadU32(bytes_, uint32_t(at), big_); }
  uint64_t U64(uint64_t at) const {
    // The 4-byte halves are already in host order; only their sequence depends on the file, with
    // the high half first in big-endian order.
    const uint64_t first = U32(at), second = U32(at + 4);
    return big_ ? first << 32 | second : second << 32 | first;
  }
  // A count, offset or link field of this file's width.
  uint64_t Wide(uint64_t at) const { return bigTiff_ ? U64(at) : U32(at); }
  std::string Slice(uint64_t at, uint64_t size) const { return bytes_.substr(at, size); }

  uint32_t CountSize() const { return bigTiff_ ? 8 : 2; }
  uint32_t EntrySize() const { return bigTiff_ ? 20 : 12; }
  uint32_t LinkSize() const { return bigTiff_ ? 8 : 4; }
  uint32_t ValueSize() const { return bigTiff_ ? 8 : 4; }
  // BigTIFF has two 2-byte fields between the version and its first link, which moves the link
  // from 4 to 8.
  uint64_t FirstLink() const { return bigTiff_ ? U64(8) : U32(4); }
  uint64_t Count(uint64_t at) const { return bigTiff_ ? U64(at) : U16(at); }

  // Element index of an entry's SHORT, LONG or LONG8 value; false when outside the file.
  bool Element(const Entry &e, uint32_t index, uint64_t *value) const {
    // Other types would be read as 4 bytes wide, so callers pass entries from FindEntry, which
    // lets only types 3, 4 and 16 through.
    uint32_t size = e.type == 3 ? 2 : e.type == 16 ? 8 : 4;
    // In a classic file two SHORTs (4 bytes) lie in the entry itself, while three (6 bytes) lie at
    // the offset the entry holds.
    uint64_t base = e.count * size <= ValueSize() ? e.fieldAt : e.field;
    uint64_t at = base + uint64_t{index} * size;
    if (!Has(at, size)) return false;
    *value = size == 2 ? U16(at) : size == 8 ? U64(at) : U32(at);
    return true;
  }

 private:
  // Held by reference, so the string must outlive the Reader.
  const std::string &bytes_;
  // Must stay declared before bigTiff_, whose initializer reads the version in this byte order.
  bool big_;
  bool bigTiff_;
};

// An entry of the right tag but another type is passed over as if the tag were absent.
const Entry *FindEntry(const std::vector<Entry> &entries, uint16_t tag) {
  for (const Entry &e : entries)
    if (e.tag == tag && (e.type == 3 || e.type == 4 || e.type == 16)) return &e;
  return nullptr;
}

// The strips (or tiles) of a page; false with *fault set when one lies
// outside the file.
bool ReadStrips(const Reader &r, const std::vector<Entry> &entries, PageSnapshot *page,
                std::string *fault) {
  const Entry *offsets = FindEntry(entries, 273), *counts = FindEntry(entries, 279);
  if (offsets == nullptr) offsets = FindEntry(entries, 324), counts = FindEntry(entries, 325);
  // A page lacking either tag has no data to collect, which is not a fault.
  if (offsets == nullptr || counts == nullptr) return true;
  for (uint32_t i = 0; i < offsets->count; ++i) {
    uint64_t at = 0, size = 0;
    if (!r.Element(*offsets, i, &at) || !r.Element(*counts, i, &size) || !r.Has(at, size)) {
      *fault = "strip " + std::to_string(i) + " outside the file";
      return false;
    }
    page->strips.push_back(r.Slice(at, size));
  }
  return true;
}

bool ReadPage(const Reader &r, uint64_t offset, PageSnapshot *page, uint64_t *next,
              std::string *fault) {
  page->offset = uint32_t(offset);
  // The comma operator stores the message and then returns false; the checks below use the same
  // form.
  if (!r.Has(offset, r.CountSize())) return *fault = "directory outside the file", false;
  const uint64_t count = r.Count(offset);
  // A classic count has 2 bytes and cannot exceed this. The limit bounds BigTIFF's 8-byte count
  // before it is multiplied by the entry size.
  if (count > 65535) return *fault = "directory of more entries than any writer makes", false;
  const uint64_t first = offset + r.CountSize();
  // Also the position of the link field: a BigTIFF directory at 16 with 2 entries ends at 16 + 8 +
  // 40 = 64.
  const uint64_t end = first + uint64_t{r.EntrySize()} * count;
  if (!r.Has(end, r.LinkSize())) return *fault = "directory runs past the end of the file", false;
  // The link field is left out, so relinking a page does not change these bytes.
  page->directory = r.Slice(offset, end - offset);
  std::vector<Entry> entries;
  // The count lies at 4 in both formats; the value field fills the end of the entry, at 12 - 4 = 8
  // or 20 - 8 = 12.
  const uint32_t countField = 4, valueField = r.EntrySize() - r.ValueSize();
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = first + uint64_t{r.EntrySize()} * i;
    const uint64_t entryCount = r.ValueSize() == 8 ? r.U64(at + countField) : r.U32(at + countField);
    Entry e{r.U16(at), r.U16(at + 2), entryCount, r.Wide(at + valueField), at + valueField};
    entries.push_back(e);
    const uint64_t size = uint64_t{ElementSize(e.type)} * e.count;
    // A value this small is already part of the directory slice.
    if (size <= r.ValueSize()) continue;
    if (!r.Has(e.field, size))
      return *fault = "value of tag " + std::to_string(e.tag) + " outside the file", false;
    page->values.push_back(r.Slice(e.field, size));
  }
  *next = r.Wide(end);
  return ReadStrips(r, entries, page, fault);
}

std::string Concatenated(const std::vector<std::string> &parts) {
  std::string all;
  for (const std::string &part : parts) all += part;
  return all;
}

}  // namespace

DocSnapshot SnapshotOf(const std::string &bytes) {
  DocSnapshot doc;
  // ReadFileBytes returns an empty string for a file it cannot read, so a missing file and an
  // empty one both count as not existing, without a fault.
  doc.exists = !bytes.empty();
  if (!doc.exists) return doc;
  if (bytes.size() < 8 || !(bytes.compare(0, 2, "II") == 0 || bytes.compare(0, 2, "MM") == 0)) {
    doc.fault = "no TIFF header";
    return doc;
  }
  Reader r(bytes);
  std::set<uint64_t> seen;
  // Only 0 ends the chain normally; a link outside the file becomes a fault in ReadPage, unlike in
  // ChainOf, which just stops.
  for (uint64_t next = r.FirstLink(); next != 0;) {
    if (!seen.insert(next).second) {
      doc.fault = "the chain loops back to " + std::to_string(next);
      break;
    }
    PageSnapshot page;
    std::string fault;
    // next can be both input and output because ReadPage takes the offset by value.
    if (!ReadPage(r, next, &page, &next, &fault)) {
      doc.fault = "page " + std::to_string(doc.pages.size() + 1) + ": " + fault;
      break;
    }
    doc.pages.push_back(std::move(page));
  }
  return doc;
}

DocSnapshot SnapshotOfFile(const std::string &path) {
  return SnapshotOf(ReadFileBytes(path));
}

std::string SnapshotDifference(const DocSnapshot &expected, const DocSnapshot &actual) {
  if (!actual.fault.empty()) return "unreadable: " + actual.fault;
  if (expected.exists != actual.exists)
    return expected.exists ? "the file is gone" : "a file was left behind";
  const size_t common = std::min(expected.pages.size(), actual.pages.size());
  // Shared pages are compared before the counts, so a changed page is named even when pages were
  // also added or lost.
  for (size_t p = 0; p < common; ++p) {
    const PageSnapshot &e = expected.pages[p], &a = actual.pages[p];
    if (e == a) continue;
    // The directory holds the offsets of values and strips, so data that merely moved usually
    // shows up as a directory difference.
    const char *what = e.directory != a.directory ? "directory"
                       : e.values != a.values     ? "values"
                                                  : "strips";
    return "page " + std::to_string(p + 1) + " differs (" + what + "; directory at " +
           std::to_string(a.offset) + ", was " + std::to_string(e.offset) + ")";
  }
  if (expected.pages.size() != actual.pages.size())
    return std::to_string(actual.pages.size()) + " pages instead of " +
           std::to_string(expected.pages.size());
  return "";
}

std::string LibraryReadsBack(const std::string &path, const DocSnapshot &expected) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return "no TiffDoc";
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  std::string problem;
  int32_t status = KemTiffDocOpen(doc);
  // After a failed open this holds the status, and the problem text keeps the page loop from
  // running.
  int32_t pages = status == 0 ? KemTiffDocPageCount(doc) : status;
  if (status != 0) {
    problem = "open: " + std::to_string(status);
  } else if (pages != int32_t(expected.pages.size())) {
    problem = "page count " + std::to_string(pages);
  }
  std::vector<char> buffer(1 << 16);
  for (int32_t p = 1; problem.empty() && p <= pages; ++p) {
    KemTiffPage page = 0;
    status = KemTiffPageOpen(doc, &page, p, MODE_READ);
    if (status != 0) {
      problem = "page " + std::to_string(p) + " open: " + std::to_string(status);
      break;
    }
    std::string data;
    // A result of 0 marks a strip or tile boundary and appends nothing; only a negative one ends
    // the loop.
    for (int32_t got; (got = KemTiffPageRead(page, buffer.data(), int32_t(buffer.size()))) >= 0;)
      data.append(buffer.data(), size_t(got));
    // The negative result also ends a complete read, so the error code has to tell the normal end
    // from a failure.
    if (KemTiffError(doc) != ERR_END_OF_DATA)
      problem = "page " + std::to_string(p) + " read: " + std::to_string(KemTiffError(doc));
    else if (data != Concatenated(expected.pages[size_t(p) - 1].strips))
      problem = "page " + std::to_string(p) + " data differs";
    KemTiffPageClose(page);
  }
  // Reached after a failed open or page too, so the document is freed on each path once KemTiffNew
  // has succeeded.
  KemTiffFree(doc);
  return problem;
}

#if KEMTIFFN_HAVE_LIBTIFF
namespace {
int g_errors = 0;
std::string g_firstError;
void CountError(const char *module, const char *format, va_list args) {
  // Later errors are counted, but the text of the first is kept, as the others may only follow
  // from it.
  if (g_errors++ != 0) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  g_firstError = std::string(module != nullptr ? module : "") + ": " + text;
}
void Quiet(const char *, const char *, va_list) {}

// Decodes every strip or tile of the current directory, as tiffinfo -D does.
void DecodeAll(TIFF *tiff) {
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  const uint32_t units = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  if (size <= 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  // The read results can be ignored because libtiff reports failures to CountError, which stops
  // this loop through g_errors.
  for (uint32_t i = 0; i < units && g_errors == 0; ++i) {
    if (tiled)
      TIFFReadEncodedTile(tiff, i, buffer.data(), size);
    else
      TIFFReadEncodedStrip(tiff, i, buffer.data(), size);
  }
}
}  // namespace

bool HaveLibtiff() {
  return true;
}

std::string LibtiffWalk(const std::string &path, bool decode, size_t *directories) {
  // libtiff's handlers are process-wide. They are set before TIFFOpen to catch its errors too, and
  // the previous ones are put back at the single exit.
  TIFFErrorHandler oldError = TIFFSetErrorHandler(CountError);
  TIFFErrorHandler oldWarning = TIFFSetWarningHandler(Quiet);
  g_errors = 0;
  g_firstError.clear();
  *directories = 0;
  if (TIFF *tiff = TIFFOpen(path.c_str(), "r")) {
    do {
      // Counted before decoding, so a directory whose data fails is included.
      ++*directories;
      if (decode) DecodeAll(tiff);
    } while (g_errors == 0 && TIFFReadDirectory(tiff));
    TIFFClose(tiff);
  } else if (g_errors == 0) {
    // Covers an open that failed without calling the handler, which would otherwise look like
    // success.
    g_errors = 1;
    g_firstError = "TIFFOpen failed";
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return g_errors != 0 ? g_firstError : "";
}

std::string LibtiffReadsCleanly(const std::string &path, size_t pages) {
  if (pages == 0) return "";  // libtiff refuses a file without a directory
  size_t read = 0;
  const std::string error = LibtiffWalk(path, /*decode=*/true, &read);
  if (!error.empty()) return "libtiff: " + error;
  // Catches a chain that libtiff ended early, or followed further than expected, without reporting
  // an error.
  if (read != pages) return "libtiff counts " + std::to_string(read) + " pages";
  return "";
}
#else
bool HaveLibtiff() {
  return false;
}
std::string LibtiffWalk(const std::string &, bool, size_t *directories) {
  *directories = 0;
  return "";
}
// The dash tells a check that did not run from one that found no problem.
std::string LibtiffReadsCleanly(const std::string &, size_t) {
  return "-";
}
#endif

}  // namespace kemtest
