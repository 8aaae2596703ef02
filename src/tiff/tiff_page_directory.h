// The page directory: the directory offset and entry count of every page
// the document knows, owned by the driver, with the chain index over its
// offsets. PageOffsetsTag and PageEntryCountsTag in the settings list are
// its published view: written after each change, and read back only when
// the host replaced, removed or changed them.
#pragma once

#include <cstdint>

namespace kem {

struct TiffDoc;
struct Tag;

struct PageDirectory {
  // Element p: the directory offset (entry count) of page p; element 0 stands
  // for the header and is what the view's element 0 holds. 64 bits wide for
  // files whose offsets are; a classic file's stay within 32 bits.
  uint64_t *offsets = nullptr;
  uint64_t *entryCounts = nullptr;
  uint32_t offsetCount = 0;     // pages known + 1; 0 before the view was first read
  uint32_t entryCountCount = 0; // elements of entryCounts: the page after one read may lack its count
  uint32_t room = 0;            // elements both arrays have room for
  // Directory offsets met by the chain walk, so that a chain leading back to
  // a directory already in it ends there (tiff_chain_index.cpp).
  struct ChainIndex *index = nullptr;
  // The view as last published: a tag that is no longer this object, or whose
  // change count moved on, was replaced or changed by the host.
  uint32_t offsetsHandle = 0;
  uint32_t countsHandle = 0;
  uint32_t offsetsChanges = 0;
  uint32_t countsChanges = 0;
};

// Reads the view back into the directory when the host replaced, removed or
// changed one of its tags since it was published (a tag that is gone or of
// another type than LONG and SHORT is made afresh with element 0 only), and
// points pageOffsets and pageEntryCounts at the tags the list holds. 0, or
// ERR_NO_MEMORY (the directory is then as before).
int32_t TiffFindDirectoryTags(TiffDoc *doc);
// Whether both tags are what the directory last published.
bool PageDirectoryViewCurrent(const TiffDoc *doc);
void PageDirectoryFree(TiffDoc *doc);

// Pages known so far (offsetCount minus 1).
uint32_t TiffKnownPages(const TiffDoc *doc);
// Page page's directory offset and entry count; 0 when not known.
uint64_t TiffPageOffset(const TiffDoc *doc, uint32_t page);
int16_t TiffPageEntryCount(const TiffDoc *doc, uint32_t page);
// Entry counts known (element 0 included).
uint32_t TiffKnownEntryCounts(const TiffDoc *doc);

// --- Changes; each keeps the view and the chain index in step. -------------
// The walk found page page = offsetCount (or entryCountCount). 0, or
// ERR_NO_MEMORY with nothing changed.
int32_t PageDirectoryAppendOffset(TiffDoc *doc, uint32_t page, uint64_t offset);
int32_t PageDirectoryAppendEntryCount(TiffDoc *doc, uint32_t page, uint64_t entries);
// The walk finds many pages in a row: these two add to the arrays only (0 or
// ERR_NO_MEMORY with nothing changed), and PageDirectoryPublishFound then
// puts every element found since the arrays held offsetsBefore offsets and
// countsBefore counts into the view at once. 0, or ERR_NO_MEMORY with the
// pages found forgotten again (the arrays as they were).
int32_t PageDirectoryFoundOffset(TiffDoc *doc, uint32_t page, uint64_t offset);
int32_t PageDirectoryFoundEntryCount(TiffDoc *doc, uint32_t page, uint64_t entries);
int32_t PageDirectoryPublishFound(TiffDoc *doc, uint32_t offsetsBefore, uint32_t countsBefore);
// Room for page close to place page page (PageDirectoryPlace), so that the
// placing, after the file changed, cannot fail. 0 or ERR_NO_MEMORY;
// PageDirectoryUnreserve gives the grown view back when the close stops.
int32_t PageDirectoryReserve(TiffDoc *doc, uint32_t page, bool insert);
void PageDirectoryUnreserve(TiffDoc *doc, uint32_t offsetsBefore, uint32_t countsBefore);
// Page close wrote page page's directory: inserted in front of the page of
// that number (the later ones moving up), or in place of it, or appended.
void PageDirectoryPlace(TiffDoc *doc, uint32_t page, bool insert, uint64_t offset,
                        uint64_t entries);
// Page move: elements [first, end) rotated so that element middle comes
// first; buffer holds end - first elements, taken before the file changed,
// for the view. Cannot fail.
void PageDirectoryRotate(TiffDoc *doc, uint32_t first, uint32_t middle, uint32_t end,
                         uint32_t *buffer);
// Page delete removed pages first..last; buffer holds the elements after
// last, for the view. Cannot fail.
void PageDirectoryRemove(TiffDoc *doc, uint32_t first, uint32_t last, uint32_t *buffer);
// The directory forgets every page from page on, page being the page at
// offset follower (0: none) when page is 1. Only shrinks.
void PageDirectoryForgetFrom(TiffDoc *doc, uint32_t page, uint64_t follower);

} // namespace kem
