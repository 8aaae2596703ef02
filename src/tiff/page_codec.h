// Codec hooks: a table of operations that takes over parts of a page's data
// path for one compression, with state of its own that only such pages get.
// A page of any other compression has no codec (TiffPage::codec null) and
// goes through the plain strip reader and writer alone.
//
// Attached (TiffPageAttachCodec) at page open when the page's Compression
// asks for one, and again at the start of a read stream, at a data write and
// at close of a written page: a host may set Compression after open, as it
// does for every new page. Once attached a codec stays until the page is
// released; its operations look at the tags as they stand when they run.
//
// A codec sees its page only through the services declared at the end: the
// page's tags, its open mode, its cursors, file reads and failures. The
// page record itself (tiff_internal.h) stays the driver's.
#pragma once

#include <cstdint>

#include "tiff/page_view.h"

namespace kem {

struct TiffPage;
struct PageCodec;

struct PageCodecOps {
  // Reading: up to length bytes (length > 0, out not null) of the page's
  // data stream in place of the plain strip reader, with the same results:
  // bytes delivered, 0 at a unit boundary, -1 with the document's
  // lastStatus set. Null: the plain strip reader.
  int32_t (*read)(TiffPage *page, uint8_t *out, int32_t length);
  // The read stream starts over (page reset, page open).
  void (*restart)(PageCodec *codec);
  // Writing: length bytes the host wrote now lie in the file from base on,
  // in the page's current strip. Null: nothing watches the data.
  void (*observeWrite)(TiffPage *page, const uint8_t *bytes, uint32_t length, uint32_t base);
  // Close of a written page, before the change test: tags from what the
  // observer found. True when a strip's offset must become *offset once the
  // directory is placed (*strip names it). Null: no completion.
  bool (*complete)(TiffPage *page, uint32_t *strip, uint32_t *offset);
  // Releases the codec and everything it holds.
  void (*free)(PageCodec *codec);
};

// The common head of every codec's state.
struct PageCodec {
  const PageCodecOps *ops = nullptr;
};

// Attaches the codec the page's Compression asks for when it has none yet.
// 0 (also when no codec is asked for), or ERR_NO_MEMORY.
int32_t TiffPageAttachCodec(TiffPage *page);

// --- What a codec sees of its page (page_codec.cpp) ---------------------------
// The page's tags: the host may change the list between any two calls, so a
// tag pointer taken from it lasts only until the next such call.
TagList *CodecTags(const TiffPage *page);
// The tag slots as the list holds them now (TiffPageFindSlots).
PageTagSlots CodecSlots(const TiffPage *page);
// The open mode word the page was opened with.
uint32_t CodecOpenMode(const TiffPage *page);
// The codec attached to the page (null: none), and attaching one (owned by
// the page from then on, released through its free hook).
PageCodec *CodecOf(const TiffPage *page);
void CodecAttach(TiffPage *page, PageCodec *codec);
PageReadCursor &CodecReadCursor(TiffPage *page);
const PageWriteCursor &CodecWriteCursor(const TiffPage *page);
// count bytes of the file from offset on into buffer; 0, ERR_SEEK or the
// read's status.
int32_t CodecReadAt(TiffPage *page, uint64_t offset, void *buffer, uint32_t count);
// A failure of page data read or write: status becomes the document's last
// status; returns -1.
int32_t CodecFailed(TiffPage *page, int32_t status);
// Inserts tag into the page's tags; a tag the list refuses (or a null one
// from a failed TagNew) is released, and the status returned.
int32_t CodecInsertTag(TiffPage *page, Tag *tag);
// Removes and releases the page's tag of this number, when it has one.
void CodecRemoveTag(TiffPage *page, uint32_t number);

}  // namespace kem
