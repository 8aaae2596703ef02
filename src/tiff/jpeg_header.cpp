// The JPEG header made for old-style JPEG pages that have their tables but
// no interchange stream (jpeg_header.h). The segments (ITU-T T.81, B.2):
//   SOI
//   DQT  one per distinct quantisation table, 8-bit precision (Pq 0)
//   DHT  one per distinct DC and AC Huffman table
//   SOF0 baseline (SOF1 for 12-bit samples), the first component sampled as
//        YCbCrSubSampling says, the others 1 by 1
//   DRI  when the data has restart intervals: JPEGRestartInterval, or the
//        MCUs of one strip when the strips are joined by restart markers
//   SOS  every component, DC and AC table by the same numbering
// Components that name the same table offset share one table number. Table
// offsets and values come from a hostile file like everything else: every
// table is read whole from the file, and a Huffman table whose counts name
// more than 255 values per length is taken as the file gives it (a decoder
// rejects it), never read past its 16 + sum bytes.
#include "tiff/jpeg_header.h"

#include <algorithm>

namespace kem {

namespace {

constexpr uint32_t kMaxComponents = 4;
constexpr uint32_t kQTableBytes = 64, kCodeCounts = 16;
constexpr uint32_t kJpegRestartInterval = 515, kTileWidth = 322, kTileLength = 323;
constexpr uint32_t kYCbCr = 6;
// Room for the largest header: SOI, 4 DQT, 8 DHT of 16 counts and at most
// 4080 values, SOF and SOS of 4 components, DRI (marker and length: 4 bytes).
constexpr uint32_t kMaxHeader = 2 + 4 * (4 + 1 + kQTableBytes) +
                                8 * (4 + 1 + kCodeCounts + 16 * 255) + (10 + 3 * 4) + 6 +
                                (4 + 1 + 2 * 4 + 3);

// Table numbers of the components: offsets that repeat share a number.
struct Tables {
  uint32_t offsets[kMaxComponents] = {};  // the distinct offsets, by number
  uint32_t count = 0;
  uint8_t of[kMaxComponents] = {};  // each component's table number
};

bool NumberTables(const Tag *tag, uint32_t components, Tables *tables) {
  if (tag == nullptr || (TagFlags(tag) & TAG_DEFERRED) != 0 || TagCount(tag) < components)
    return false;
  for (uint32_t c = 0; c < components; ++c) {
    uint32_t offset = 0;
    if (!TagLongAt(tag, c, &offset)) return false;
    uint32_t n = 0;
    while (n < tables->count && tables->offsets[n] != offset) ++n;
    if (n == tables->count) tables->offsets[tables->count++] = offset;
    tables->of[c] = uint8_t(n);
  }
  return true;
}

// Writes into room of kMaxHeader bytes; a byte that would not fit is not
// written and marks the header as failed (no tags can ask for that much, but
// the room is not left to arithmetic alone).
struct Builder {
  TiffPage *page;
  uint8_t *out;
  uint32_t size = 0;
  bool overflow = false;

  void Byte(uint32_t value) {
    if (size >= kMaxHeader) {
      overflow = true;
      return;
    }
    out[size++] = uint8_t(value);
  }
  void Word(uint32_t value) {
    Byte(value >> 8);
    Byte(value);
  }
  void Marker(uint32_t code, uint32_t length) {
    Byte(0xFF);
    Byte(code);
    Word(length);
  }
  int32_t FromFile(uint32_t offset, uint32_t count) {
    if (count > kMaxHeader - size) return ERR_NOT_SUPPORTED;
    int32_t status = CodecReadAt(page, offset, out + size, count);
    if (status == 0) size += count;
    return status;
  }
};

// The page's geometry as the stream sees it.
struct Frame {
  uint32_t width = 0, height = 0;  // SOF dimensions
  uint32_t unitRows = 0;           // rows of one strip or tile
  uint32_t units = 0;              // strips or tiles
  uint32_t h = 1, v = 1;           // sampling factors of the first component
  uint32_t components = 0;
  uint32_t precision = 8;
};

// Sampling of the first component: YCbCrSubSampling when given (1, 2 or 4),
// else TIFF 6.0's default of 2 by 2 for YCbCr data and 1 by 1 for the rest.
void Sampling(const TiffPage *page, uint32_t samples, Frame *frame) {
  if (samples == 1) return;
  const Tag *sampling = ListFind(CodecTags(page), YCbCrSubSampling);
  uint32_t photometric = TagFirstLongOr(ListFind(CodecTags(page), PhotometricInterpretation), kYCbCr);
  uint32_t h = photometric == kYCbCr ? 2 : 1, v = h;
  if (sampling != nullptr) {
    TagLongAt(sampling, 0, &h);
    TagLongAt(sampling, 1, &v);
  }
  auto valid = [](uint32_t f) { return f == 1 || f == 2 || f == 4; };
  frame->h = valid(h) ? h : 1;
  frame->v = valid(v) ? v : 1;
}

bool MeasureFrame(const TiffPage *page, Frame *frame) {
  const PageTagSlots slots = CodecSlots(page);
  frame->components = TagFirstLongOr(slots.samplesPerPixel, 1);
  frame->precision = TagFirstLongOr(slots.bitsPerSample, 8);
  if (frame->components == 0 || frame->components > kMaxComponents) return false;
  if (frame->precision != 8 && frame->precision != 12) return false;
  Sampling(page, frame->components, frame);
  uint32_t width = TagFirstLongOr(slots.imageWidth, 0);
  uint32_t length = TagFirstLongOr(slots.imageLength, 0);
  if (slots.tileOffsets != nullptr || slots.tileByteCounts != nullptr) {
    // Tiles join into one stream only as a single column, padding included.
    uint32_t tileWidth = TagFirstLongOr(ListFind(CodecTags(page), kTileWidth), 0);
    frame->unitRows = TagFirstLongOr(ListFind(CodecTags(page), kTileLength), 0);
    if (tileWidth == 0 || frame->unitRows == 0 || tileWidth < width) return false;
    frame->units = slots.tileOffsets != nullptr ? TagCount(slots.tileOffsets) : 0;
    frame->width = tileWidth;
    frame->height =
        uint32_t(std::min<uint64_t>(uint64_t{frame->units} * frame->unitRows, UINT32_MAX));
  } else {
    frame->units = slots.stripOffsets != nullptr ? TagCount(slots.stripOffsets) : 0;
    frame->unitRows = std::min(TagFirstLongOr(slots.rowsPerStrip, length), length);
    frame->width = width;
    frame->height = length;
  }
  return frame->units > 0 && frame->width > 0 && frame->width <= 0xFFFF && frame->height > 0 &&
         frame->height <= 0xFFFF && frame->unitRows > 0;
}

// The restart interval and the markers per strip or tile; false when strips
// are not whole MCU rows, or the interval does not fit its 16 bits.
bool RestartPlan(const TiffPage *page, const Frame &frame, uint32_t *interval, uint32_t *perUnit) {
  const uint32_t given = TagFirstLongOr(ListFind(CodecTags(page), kJpegRestartInterval), 0);
  *perUnit = 0;
  if (frame.units == 1) {
    *interval = given;
    return given <= 0xFFFF;
  }
  const uint32_t mcuWidth = 8 * frame.h, mcuHeight = 8 * frame.v;
  if (frame.unitRows % mcuHeight != 0) return false;
  uint64_t mcus = uint64_t{(frame.width + mcuWidth - 1) / mcuWidth} * (frame.unitRows / mcuHeight);
  *interval =
      given != 0 && mcus % given == 0 ? given : uint32_t(std::min<uint64_t>(mcus, UINT32_MAX));
  if (*interval == 0 || *interval > 0xFFFF) return false;
  *perUnit = uint32_t(mcus / *interval);
  return true;
}

int32_t HuffmanSegments(Builder &b, const Tables &tables, uint32_t tableClass) {
  for (uint32_t n = 0; n < tables.count; ++n) {
    uint8_t counts[kCodeCounts];
    int32_t status = CodecReadAt(b.page, tables.offsets[n], counts, kCodeCounts);
    if (status != 0) return status;
    uint32_t values = 0;
    for (uint8_t count : counts) values += count;
    b.Marker(0xC4, 2 + 1 + kCodeCounts + values);
    b.Byte(tableClass << 4 | n);
    status = b.FromFile(tables.offsets[n], kCodeCounts + values);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

bool TiffJpegNeedsMadeHeader(const TiffPage *page) {
  return IsOldStyleJpeg(page) && ListFind(CodecTags(page), JPEGInterchangeFormat) == nullptr &&
         ListFind(CodecTags(page), JPEGQTables) != nullptr;
}

int32_t TiffJpegMakeHeader(TiffPage *page, uint8_t **bytes, uint32_t *size,
                           uint32_t *markersPerUnit) {
  Frame frame;
  Tables q, dc, ac;
  uint32_t interval = 0;
  // JPEGProc 14 is the lossless process, which no baseline header introduces.
  if (TagFirstLongOr(ListFind(CodecTags(page), JPEGProc), 1) != 1 || !MeasureFrame(page, &frame) ||
      !NumberTables(ListFind(CodecTags(page), JPEGQTables), frame.components, &q) ||
      !NumberTables(ListFind(CodecTags(page), JPEGDCTables), frame.components, &dc) ||
      !NumberTables(ListFind(CodecTags(page), JPEGACTables), frame.components, &ac) ||
      !RestartPlan(page, frame, &interval, markersPerUnit))
    return ERR_NOT_SUPPORTED;
  ScratchArray<uint8_t> out;
  if (!out.Allocate(kMaxHeader)) return ERR_NO_MEMORY;
  Builder b{page, out.data()};
  b.Byte(0xFF);
  b.Byte(0xD8);
  for (uint32_t n = 0; n < q.count; ++n) {
    b.Marker(0xDB, 2 + 1 + kQTableBytes);
    b.Byte(n);
    int32_t status = b.FromFile(q.offsets[n], kQTableBytes);
    if (status != 0) return status;
  }
  int32_t status = HuffmanSegments(b, dc, 0);
  if (status == 0) status = HuffmanSegments(b, ac, 1);
  if (status != 0) return status;
  b.Marker(frame.precision == 8 ? 0xC0 : 0xC1, 8 + 3 * frame.components);
  b.Byte(frame.precision);
  b.Word(frame.height);
  b.Word(frame.width);
  b.Byte(frame.components);
  for (uint32_t c = 0; c < frame.components; ++c) {
    b.Byte(c + 1);
    b.Byte(c == 0 ? frame.h << 4 | frame.v : 0x11);
    b.Byte(q.of[c]);
  }
  if (interval != 0) {
    b.Marker(0xDD, 4);
    b.Word(interval);
  }
  b.Marker(0xDA, 6 + 2 * frame.components);
  b.Byte(frame.components);
  for (uint32_t c = 0; c < frame.components; ++c) {
    b.Byte(c + 1);
    b.Byte(uint32_t(dc.of[c]) << 4 | ac.of[c]);
  }
  b.Byte(0);   // spectral selection start
  b.Byte(63);  // and end
  b.Byte(0);   // successive approximation
  if (b.overflow) return ERR_NOT_SUPPORTED;
  *bytes = static_cast<uint8_t *>(RawAlloc(b.size, false));
  if (*bytes == nullptr) return ERR_NO_MEMORY;
  __builtin_memcpy(*bytes, out.data(), b.size);
  *size = b.size;
  return 0;
}

}  // namespace kem
