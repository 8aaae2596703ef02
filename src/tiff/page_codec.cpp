// Which codec a page gets: the codecs by the Compression value they serve.
// A compression without an entry reads and writes through the plain strip
// reader and writer. Also what a codec sees of its page.
#include "tiff/page_codec.h"

#include "tiff/jpeg_standalone.h"
#include "tiff/ojpeg_codec.h"
#include "tiff/tiff_internal.h"

namespace kem {

namespace {

// attach may leave a page without a codec: one that serves a mode of page
// open only (MODE_JPEG_STANDALONE) looks at the page's mode first.
struct CodecEntry {
  uint32_t compression;
  int32_t (*attach)(TiffPage *page);
};

constexpr CodecEntry kCodecs[] = {
    {kOldStyleJpeg, OjpegAttach},
    {kJpeg, JpegStandaloneAttach},
};

}  // namespace

int32_t TiffPageAttachCodec(TiffPage *page) {
  if (page->codec != nullptr) return 0;
  const uint32_t compression = TagFirstLongOr(ListFind(page->tags, Compression), 0);
  for (const CodecEntry &entry : kCodecs)
    if (entry.compression == compression) return entry.attach(page);
  return 0;
}

TagList *CodecTags(const TiffPage *page) { return page->tags; }
PageTagSlots CodecSlots(const TiffPage *page) { return TiffPageFindSlots(page); }
uint32_t CodecOpenMode(const TiffPage *page) { return page->mode; }
PageCodec *CodecOf(const TiffPage *page) { return page->codec; }
void CodecAttach(TiffPage *page, PageCodec *codec) { page->codec = codec; }
PageReadCursor &CodecReadCursor(TiffPage *page) { return page->read; }
const PageWriteCursor &CodecWriteCursor(const TiffPage *page) { return page->write; }

int32_t CodecReadAt(TiffPage *page, uint64_t offset, void *buffer, uint32_t count) {
  int32_t status = TiffSeekExact(page->doc, offset);
  return status != 0 ? status : TiffReadBytes(page->doc, buffer, count);
}

int32_t CodecFailed(TiffPage *page, int32_t status) { return TiffPageDataFailed(page, status); }
int32_t CodecInsertTag(TiffPage *page, Tag *tag) { return TiffPageInsertTag(page, tag); }

void CodecRemoveTag(TiffPage *page, uint32_t number) {
  Tag *tag = ListFind(page->tags, number);
  if (tag != nullptr && ListRemove(page->tags, number) == 0) TagFree(tag);
}

}  // namespace kem
