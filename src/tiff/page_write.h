// Page data write on typed pointers (page_write.cpp), for the export and tests.
#pragma once

#include <cstdint>

#include "tiff/tiff_internal.h"

namespace kem {

// Places the write cursor of a page opened for writing at the end of the
// file, where its data goes; 0 or the seek's status.
int32_t TiffPageStartWriting(TiffPage *page);

// Appends length bytes to the page's current strip; length 0 ends the strip.
// Returns length, 0 for a zero-length call, or -1 with the reason stored as
// the document's lastStatus.
int32_t TiffPageWrite(TiffPage *page, const void *buffer, int32_t length);

}  // namespace kem

namespace kem {

// The page's tag with this number, made (flags TAG_WRITE, given type) when
// the list has none; null when memory runs out. Looked up afresh each time:
// a host that inserts a tag of the same number releases the listed one.
// Writes the bytes of the first strip a page kept back (nothing when none).
// 0, or the status of the seek or write (the page's writeFailure from then).
int32_t TiffPageWriteHeld(TiffPage *page);

Tag *TiffPageTagOrNew(TiffPage *page, uint32_t number, uint32_t type);
// A LONG8 tag of tag's number and flags holding its elements, in tag's
// place in the page's list (tag is released); null when memory runs out.
Tag *TiffPageWidenTag(TiffPage *page, Tag *tag);

}  // namespace kem
