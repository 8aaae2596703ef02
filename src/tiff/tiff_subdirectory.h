// Sub-directories: directories a page's pointer tags lead to that are not in
// the page chain (SubIFDs, Exif, GPS, Interoperability and any entry of type
// IFD). A sub-directory opens as a read-only page of its own
// (tiff_subdirectory.cpp), a page being written gets new ones
// (tiff_subdirectory_write.cpp), and the page copy takes them along
// (tiff_page_copy_subdirs.cpp).
//
// Which directory an index names: the pointer tag's values first, one
// directory each (index 0 to count - 1), then the directories the last of
// them leads to through its next field, one after the other. Every offset is
// checked as a page's is (a whole directory inside the file, past the
// header), and a directory already met on the way down or along the chain,
// or one of the page chain, ends the search: that is how loops are refused.
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace kem {

struct TiffDoc;
struct TiffPage;

// Nesting below a page of the chain: Exif in a SubIFD, Interoperability in
// Exif, and room to spare.
inline constexpr uint32_t kSubDirectoryDepthMax = 8;
// Directories one pointer tag may lead to, along its values and the chain.
inline constexpr uint32_t kSubDirectoriesMax = 65536;
// The pointer tags whose directories are not images: their pages are read
// without the corrections and defaults of an image page.
inline constexpr uint32_t kTagSubIfds = 330, kTagExifIfd = 34665, kTagGpsIfd = 34853,
                          kTagInteropIfd = 40965;
inline constexpr uint32_t kTypeIfd = 13;

// A page's place below the page chain. All zero for a page of the chain.
struct SubDirectoryOf {
  uint64_t offset = 0;  // the directory's offset
  uint32_t depth = 0;   // 1 for a directory a chain page leads to
  // The offsets of the directories above, the chain page's first.
  uint64_t above[kSubDirectoryDepthMax] = {};
  int32_t tagsLoaded = 0;  // tags at open: a close finding others refuses
  uint64_t next = 0;       // the directory's next field as read
  // A sub-page being written: the page whose pointer tag will lead to it.
  uint32_t parent = 0;  // its handle
  uint32_t pointerTag = 0;
};

// The directory offsets of a page's pointer tag, in the order the indexes
// name them (see above): every one when index is negative, else up to and
// including index. ERR_NO_TAG when the page has no such tag or it is of a
// type that holds no offsets, ERR_OUT_OF_RANGE when index lies past the
// last, ERR_WRONG_FORMAT for an offset that leads outside the file or back
// to a directory met already; else 0 or a read's status.
int32_t TiffSubDirectoryOffsets(TiffPage *page, uint32_t pointerTag, int32_t index,
                                ScratchArray<uint64_t> *offsets, uint32_t *found);

// Opens the directory at offset below page as a page; mode is MODE_READ
// with MODE_RAW or not (forced for pointer tags of non-image directories).
int32_t TiffSubPageOpen(TiffPage *page, uint32_t pointerTag, uint64_t offset, uint32_t mode,
                        TiffPage **sub);
// Closing a sub-page: one read writes nothing (ERR_ACCESS when its tags were
// changed); one written (tiff_subdirectory_write.cpp) is placed behind the
// end of the file, unlinked, and its offset appended to its page's pointer
// tag, which the page's close writes and links with the page.
int32_t TiffSubPageClose(TiffPage *page);
int32_t TiffSubPageCloseWritten(TiffPage *page);

}  // namespace kem
