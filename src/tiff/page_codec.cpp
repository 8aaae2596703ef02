// Which codec a page gets: the codecs by the Compression value they serve.
// A compression without an entry reads and writes through the plain strip
// reader and writer.
#include "tiff/page_codec.h"

#include "tiff/ojpeg_codec.h"

namespace kem {

namespace {

struct CodecEntry {
  uint32_t compression;
  int32_t (*attach)(TiffPage *page);
};

constexpr CodecEntry kCodecs[] = {
    {kOldStyleJpeg, OjpegAttach},
};

}  // namespace

int32_t TiffPageAttachCodec(TiffPage *page) {
  if (page->codec != nullptr) return 0;
  const uint32_t compression = TagFirstLongOr(ListFind(page->tags, Compression), 0);
  for (const CodecEntry &entry : kCodecs)
    if (entry.compression == compression) return entry.attach(page);
  return 0;
}

}  // namespace kem
