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
#pragma once

#include <cstdint>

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

}  // namespace kem
