// The page directory walk: along the chain of directories, filling the page
// directory (tiff_page_directory.h) lazily, and the page count and page check
// built on it.
//
// Everything read here comes from the file and is taken as hostile: link
// positions are computed in 64 bits, every offset is checked against the
// known end of the file before it is used, and a chain that returns to one of
// its own directories ends there.
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

namespace kem {
namespace {

constexpr uint32_t kAllPages = 0xFFFFFFFF;

// The chain ends before page i; status is what lastStatus records (0: none,
// the ordinary end of the chain).
int32_t EndOfChain(TiffDoc *doc, int32_t status) {
  doc->chainEnded = 1;
  if (status != 0) doc->lastStatus = status;
  return ERR_OUT_OF_RANGE;
}

// Finds page i's directory offset from the next-directory field of page i-1
// and appends it to the page directory.
int32_t FindNextDirectory(TiffDoc *doc, uint32_t i, TiffFileWindow *window) {
  // The end was seen already, and pages added since were entered directly:
  // there is nothing further to find, and no reason to read it again.
  if (doc->chainEnded != 0) return ERR_OUT_OF_RANGE;
  // Page i - 1 = 0 is the header of a document without pages (page 1 is
  // known from the header at open). A link field that does not lie wholly in
  // the file leads nowhere.
  uint64_t field = 0;
  if (i == 1 || !TiffLinkFieldOfPage(doc, i - 1, &field)) return EndOfChain(doc, ERR_OUT_OF_RANGE);

  uint64_t next = 0;
  int32_t status = TiffReadLink(doc, field, &next, window);
  if (status != 0) return TiffDocFailed(doc, status);
  if (!TiffDirectoryOffsetInRange(doc, next)) return EndOfChain(doc, 0);

  bool seen = false;
  status = TiffChainKnows(doc, next, &seen);
  if (status != 0) return TiffDocFailed(doc, status);
  if (seen) return EndOfChain(doc, 0);
  status = PageDirectoryFoundOffset(doc, i, next);
  return status == 0 ? 0 : TiffDocFailed(doc, status);
}

// Reads the entry count of page i's directory and appends it.
int32_t ReadEntryCount(TiffDoc *doc, uint32_t i, TiffFileWindow *window) {
  int16_t entries = 0;
  int32_t status = TiffReadEntryCount(doc, TiffPageOffset(doc, i), &entries, window);
  if (status != 0) return TiffDocFailed(doc, status);
  return PageDirectoryFoundEntryCount(doc, i, uint16_t(entries));
}

// What page count and page check make of a walk: the pages known, or a
// failure other than the end of the chain.
int32_t KnownPagesAfter(TiffDoc *doc, int32_t walk) {
  if (walk < 0 && walk != ERR_OUT_OF_RANGE) return TiffDocFailed(doc, walk);
  return int32_t(TiffKnownPages(doc));
}

} // namespace

// A BigTIFF count beyond the 32767 entries a directory of this library holds
// is taken as -1, the count of a directory that cannot be read: the page
// opens without entries and the chain ends there.
int32_t TiffReadEntryCount(TiffDoc *doc, uint64_t directory, int16_t *entries,
                           TiffFileWindow *window) {
  *entries = 0;
  if (doc->bigTiff) {
    uint64_t wide = 0;
    int32_t status = TiffReadAt(doc, window, directory, &wide, 8);
    TiffSwap64(doc->swap, &wide);
    if (status == 0) *entries = wide > uint64_t{INT16_MAX} ? int16_t{-1} : int16_t(wide);
    return status;
  }
  int32_t status = TiffReadAt(doc, window, directory, entries, 2);
  TiffSwap16(doc->swap, entries);
  return status;
}

int32_t TiffEnsureDirectory(TiffDoc *doc, uint32_t page) {
  int32_t status = TiffFindDirectoryTags(doc);
  if (status != 0) return TiffDocFailed(doc, status);
  uint32_t i = TiffKnownEntryCounts(doc);
  if (page < i) return 0;
  // Directories that lie together are read from the file's blocks in place,
  // and what the walk finds reaches the settings' view once, at its end.
  const uint32_t offsetsBefore = doc->directory.offsetCount, countsBefore = i;
  const uint32_t endedBefore = doc->chainEnded;
  TiffFileWindow window;
  for (; i <= page; ++i) {
    if (doc->directory.offsetCount <= i) {
      status = FindNextDirectory(doc, i, &window);
      if (status != 0) break;
    }
    if (TiffKnownEntryCounts(doc) <= i) {
      status = ReadEntryCount(doc, i, &window);
      if (status != 0) break;
    }
    if (i == kAllPages) break; // no page has this number; stop before wrapping
  }
  int32_t published = PageDirectoryPublishFound(doc, offsetsBefore, countsBefore);
  if (published == 0) return status;
  doc->chainEnded = endedBefore; // the end seen lay behind pages forgotten again
  return TiffDocFailed(doc, published);
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageCount(KemTiffDoc handle) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  if (doc == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(doc, __func__);
  return KnownPagesAfter(doc, TiffEnsureDirectory(doc, kAllPages));
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageCheck(KemTiffDoc handle, int32_t page,
                                                              int32_t *endFlag) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  if (doc == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(doc, __func__);
  int32_t result = KnownPagesAfter(doc, TiffEnsureDirectory(doc, uint32_t(page)));
  if (endFlag != nullptr) *endFlag = int32_t(doc->chainEnded);
  return result;
}
