// The old-style JPEG codec's hook table: its state made and released, the
// marker scanner as the observer of written data, and the completion at
// close that turns the scanner's findings into the JPEG tags.
#include "tiff/ojpeg_codec.h"

#include "tiff/jpeg_scanner.h"

namespace kem {

namespace {

void Restart(PageCodec *codec) { static_cast<OjpegCodec *>(codec)->joiner.Restart(); }

void Free(PageCodec *codec) {
  auto *ojpeg = static_cast<OjpegCodec *>(codec);
  ojpeg->joiner.Restart();  // releases a made header
  DeleteRecord(ojpeg);
}

// The scanner looks at bytes that really are in the file, so a failed write
// can be repeated without confusing it.
void ObserveWrite(TiffPage *page, const uint8_t *bytes, uint32_t length, uint32_t base) {
  if (OjpegOf(page)->scan.jpegParseState == kJpegScanFinished || !IsOldStyleJpeg(page)) return;
  // Looked up afresh: the host may have replaced or removed StripOffsets
  // since this strip began, and a pointer kept from then would name a
  // released tag.
  uint32_t stripStart = base;
  if (const Tag *offsets = ListFind(CodecTags(page), StripOffsets))
    TagGetData(offsets, uint32_t(CodecWriteCursor(page).stripIndex), LONG, 1, &stripStart);
  TiffJpegScan(page, bytes, length, base, stripStart);
}

// The strip that holds the JPEG stream: the open one, or after a final
// zero-length write the last one that received data.
bool JpegStrip(const TiffPage *page, uint32_t *strip) {
  const PageWriteCursor &cursor = CodecWriteCursor(page);
  if (cursor.stripBytesWritten != 0) {
    *strip = uint32_t(cursor.stripIndex);
    return true;
  }
  const Tag *counts = ListFind(CodecTags(page), StripByteCounts);
  for (int32_t i = cursor.stripIndex - 1; i >= 0; --i) {
    uint32_t count;
    if (counts != nullptr && TagGetData(counts, uint32_t(i), LONG, 1, &count) == 0 && count != 0) {
      *strip = uint32_t(i);
      return true;
    }
  }
  return false;
}

void InsertJpegTag(TiffPage *page, uint32_t number, uint32_t count, const uint32_t *values) {
  Tag *tag = TagNew(number, LONG, TAG_WRITE);
  if (tag == nullptr) return;
  if (TagSetData(tag, 0, LONG, count, values) != 0) {
    TagFree(tag);
    return;
  }
  CodecInsertTag(page, tag);  // releases the tag when the list refuses it
}

// The old-style JPEG tags, when the scanner saw the scan header inside the
// strip that holds the stream; otherwise the strips stay as they were written.
bool Complete(TiffPage *page, uint32_t *stripOut, uint32_t *offset) {
  if (!IsOldStyleJpeg(page)) return false;
  const Tag *format = ListFind(CodecTags(page), JPEGInterchangeFormat);
  const Tag *formatLength = ListFind(CodecTags(page), JPEGInterchangeFormatLength);
  if (formatLength == nullptr) return false;
  uint32_t strip = 0, start = 0, bytes = 0, header = 0, headerLength = 0;
  Tag *offsets = ListFind(CodecTags(page), StripOffsets);
  Tag *counts = ListFind(CodecTags(page), StripByteCounts);
  bool consistent =
      JpegStrip(page, &strip) && offsets != nullptr && counts != nullptr &&
      TagGetData(offsets, strip, LONG, 1, &start) == 0 &&
      TagGetData(counts, strip, LONG, 1, &bytes) == 0 && TagLongAt(format, 0, &header) &&
      TagLongAt(formatLength, 0, &headerLength) && header == start && headerLength <= bytes;
  if (!consistent) {
    // Tags that describe a stream this page does not hold would make a
    // reader join bytes that do not belong together.
    for (uint32_t number : {JPEGInterchangeFormat, JPEGInterchangeFormatLength})
      CodecRemoveTag(page, number);
    return false;
  }
  uint32_t dataBytes = bytes - headerLength;
  TagSetData(counts, strip, LONG, 1, &dataBytes);
  const uint32_t proc = 1;  // baseline sequential
  InsertJpegTag(page, JPEGProc, 1, &proc);

  const JpegMarkerScan &scan = OjpegOf(page)->scan;
  uint32_t components = scan.jpegComponents < 4 ? scan.jpegComponents : 4;
  if (components != 0) {
    uint32_t q[4], dc[4], ac[4];
    for (uint32_t i = 0; i < components; ++i) {
      uint8_t selectors = scan.componentSelectors[i];
      q[i] = scan.qTableOffsets[(selectors >> 2) & 1];
      dc[i] = scan.dcTableOffsets[(selectors >> 1) & 1];
      ac[i] = scan.acTableOffsets[selectors & 1];
    }
    InsertJpegTag(page, JPEGQTables, components, q);
    InsertJpegTag(page, JPEGDCTables, components, dc);
    InsertJpegTag(page, JPEGACTables, components, ac);
  }
  *stripOut = strip;
  *offset = scan.jpegDataStart;
  return true;
}

constexpr PageCodecOps kOjpegOps = {OjpegRead, Restart, ObserveWrite, Complete, Free};

}  // namespace

int32_t OjpegAttach(TiffPage *page) {
  if (CodecOf(page) != nullptr) return 0;
  OjpegCodec *codec = NewRecord<OjpegCodec>();
  if (codec == nullptr) return ERR_NO_MEMORY;
  codec->ops = &kOjpegOps;
  CodecAttach(page, codec);
  return 0;
}

OjpegCodec *OjpegOf(const TiffPage *page) {
  PageCodec *codec = CodecOf(page);
  if (codec == nullptr || codec->ops != &kOjpegOps) return nullptr;
  return static_cast<OjpegCodec *>(codec);
}

}  // namespace kem
