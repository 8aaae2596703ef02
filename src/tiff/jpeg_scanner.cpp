// The JPEG marker scanner (segment syntax of ITU-T T.81, annex B).
//
// States, kept in jpegParseState; jpegScratch holds what a state needs to
// remember across a call boundary:
//   0      outside any marker           1      after 0xFF: the marker code
//   10-14  start of scan: length, Ns, then selector and table byte per component
//   20-24  quantisation tables: length, Pq/Tq, then the table body is skipped
//   30-34  Huffman tables: length, Tc/Th, 16 code counts, the symbols skipped
//   40-44  baseline frame: length, skip to Nf, then id, sampling, Tq per component
//   50-52  any other segment with a length: skipped whole
//   60     finished
// Skipping: a state that skips computes its target as p + jpegScratch - 1.
// When the target lies beyond this call's bytes, jpegScratch is set so that
// the same state met at position 0 of the next call computes the same byte.
#include "tiff/jpeg_scanner.h"

namespace kem {

namespace {

enum ScanState : uint16_t {
  kOutside = 0,
  kMarker = 1,
  kScanLengthHigh = 10,
  kScanLengthLow = 11,
  kScanComponentCount = 12,
  kScanSelector = 13,
  kScanTables = 14,
  kQuantLengthHigh = 20,
  kQuantLengthLow = 21,
  kQuantTableId = 22,
  kQuantFirstByte = 23,
  kQuantSkip = 24,
  kHuffLengthHigh = 30,
  kHuffLengthLow = 31,
  kHuffTableId = 32,
  kHuffCounts = 33,
  kHuffSkip = 34,
  kFrameLengthHigh = 40,
  kFrameSkip = 41,
  kFrameComponentId = 42,
  kFrameSampling = 43,
  kFrameQuantSelector = 44,
  kSegmentLengthHigh = 50,
  kSegmentLengthLow = 51,
  kSegmentSkip = 52,
};

constexpr uint32_t kTableSlots = 3;      // tables 0 to 2 are recorded
constexpr uint32_t kComponentSlots = 4;  // components 1 to 4 are recorded

// The component countdown of a frame or scan header lives in the low byte
// of jpegScratch, the identifier of the current component in the next one.
uint32_t Countdown(uint32_t scratch) {
  return scratch & 0xFF;
}
uint32_t CurrentComponent(uint32_t scratch) {
  return ((scratch >> 8) & 0xFF) - 1;
}

// The code-count sum of a Huffman table in the low 16 bits of jpegScratch
// (at most 16 x 255), the number of counts seen above them.
constexpr uint32_t kCountIndexShift = 16;

// Markers without a length field: TEM, RST0-7, SOI, EOI (T.81, B.1.1.3).
bool StandsAlone(uint8_t code) {
  return code == 0x01 || (code >= 0xD0 && code <= 0xD9);
}

void InsertLongTag(TiffPage *page, uint32_t number, uint32_t value) {
  Tag *tag = TagNew(number, LONG, TAG_WRITE);
  if (tag == nullptr) return;
  TagSetData(tag, 0, LONG, 1, &value);
  // A failed insert (which releases the tag) only loses the old-style JPEG
  // tags: the strip data is still written as plain strips.
  CodecInsertTag(page, tag);
}

class Scanner {
 public:
  Scanner(TiffPage *page, JpegMarkerScan &scan, const uint8_t *bytes, uint32_t length,
          uint32_t base, uint32_t streamStart)
      : page_(page), scan_(scan), bytes_(bytes), length_(length), base_(base),
        streamStart_(streamStart) {}

  void Run() {
    for (uint32_t p = 0; p < length_;) {
      if (state() == kJpegScanFinished) return;
      p = Step(p);
    }
  }

 private:
  uint16_t &state() { return scan().jpegParseState; }
  uint32_t &scratch() { return scan().jpegScratch; }
  JpegMarkerScan &scan() { return scan_; }
  uint32_t FileOffset(uint32_t p) const { return base_ + p; }

  // Handles the byte at p; returns the position of the next byte to look at.
  uint32_t Step(uint32_t p) {
    uint8_t byte = bytes_[p];
    switch (state()) {
      case kOutside:
        state() = byte == 0xFF ? kMarker : kOutside;
        break;
      case kMarker:
        MarkerCode(byte);
        break;
      case kScanLengthHigh:
        scratch() = byte;
        state() = kScanLengthLow;
        break;
      case kScanLengthLow:
        ScanHeaderLength(p, byte);
        break;
      case kScanComponentCount:
        scan().jpegComponents = byte;
        scratch() = byte;
        state() = kScanSelector;
        break;
      case kScanSelector:
        ScanSelector(byte);
        break;
      case kScanTables:
        ScanTables(byte);
        break;
      case kQuantLengthHigh:
        state() = kQuantLengthLow;
        break;
      case kQuantLengthLow:
        state() = kQuantTableId;
        break;
      case kQuantTableId:
        QuantTableId(p, byte);
        break;
      case kQuantFirstByte:
        scratch() = scratch() != 0 ? 128 : 64;
        state() = kQuantSkip;
        break;
      case kHuffLengthHigh:
        state() = kHuffLengthLow;
        break;
      case kHuffLengthLow:
        state() = kHuffTableId;
        break;
      case kHuffTableId:
        HuffTableId(p, byte);
        break;
      case kHuffCounts:
        HuffCount(p, byte);
        break;
      case kFrameLengthHigh:
        // Nf follows the low length byte after P, Y and X: 6 bytes on.
        scratch() = 7;
        state() = kFrameSkip;
        break;
      case kFrameComponentId:
        FrameComponentId(byte);
        break;
      case kFrameSampling:
        state() = kFrameQuantSelector;
        break;
      case kFrameQuantSelector:
        FrameQuantSelector(byte);
        break;
      case kSegmentLengthHigh:
        scratch() = byte;
        state() = kSegmentLengthLow;
        break;
      case kSegmentLengthLow:
        SegmentLength(byte);
        break;
      case kQuantSkip:
      case kHuffSkip:
      case kFrameSkip:
      case kSegmentSkip:
        return Skip(p);
      default:
        state() = kOutside;
        break;
    }
    return p + 1;
  }

  void MarkerCode(uint8_t code) {
    switch (code) {
      case 0xC0:
        state() = kFrameLengthHigh;
        break;
      case 0xC4:
        state() = kHuffLengthHigh;
        break;
      case 0xDA:
        state() = kScanLengthHigh;
        break;
      case 0xDB:
        state() = kQuantLengthHigh;
        break;
      // Fill bytes: any number of 0xFF may precede a marker code.
      case 0xFF:
        state() = kMarker;
        break;
      // A stuffed zero is no marker.
      case 0x00:
        state() = kOutside;
        break;
      default:
        // Every other segment is skipped by its length, so that tables inside
        // it (an APP1 thumbnail is a JPEG stream of its own) are not taken for
        // this stream's.
        state() = StandsAlone(code) ? kOutside : kSegmentLengthHigh;
        break;
    }
  }

  void ScanHeaderLength(uint32_t p, uint8_t low) {
    uint32_t length = scratch() * 256 + low;
    // One byte past the first byte of scan data: the strip offset that close
    // uses, so that the header (up to here) and the strip join again to the
    // bytes the host wrote.
    scan().jpegDataStart = FileOffset(p) + length;
    InsertLongTag(page_, JPEGInterchangeFormat, streamStart_);
    InsertLongTag(page_, JPEGInterchangeFormatLength, scan().jpegDataStart - streamStart_);
    state() = kScanComponentCount;
  }

  void ScanSelector(uint8_t selector) {
    uint32_t left = Countdown(scratch());
    if (left == 0) {
      // The byte is the spectral start: the scan header is read.
      state() = kJpegScanFinished;
      return;
    }
    scratch() = (left - 1) | uint32_t{selector} << 8;
    state() = kScanTables;
  }

  void ScanTables(uint8_t tables) {
    uint32_t current = CurrentComponent(scratch());
    if (current < kComponentSlots) {
      uint8_t &bits = scan().componentSelectors[current];
      if ((tables & 0x10) != 0) bits |= 2;  // DC table 1
      if ((tables & 0x01) != 0) bits |= 1;  // AC table 1
    }
    state() = kScanSelector;
  }

  void QuantTableId(uint32_t p, uint8_t byte) {
    uint32_t table = byte & 0x0F;
    if (table < kTableSlots) scan().qTableOffsets[table] = FileOffset(p) + 1;
    scratch() = byte >> 4;  // precision: 0 = 8-bit elements, else 16-bit
    state() = kQuantFirstByte;
  }

  void HuffTableId(uint32_t p, uint8_t byte) {
    uint32_t table = byte & 0x0F;
    if (table < kTableSlots) {
      uint32_t *offsets = (byte >> 4) == 0 ? scan().dcTableOffsets : scan().acTableOffsets;
      offsets[table] = FileOffset(p) + 1;
    }
    scratch() = 0;
    state() = kHuffCounts;
  }

  void HuffCount(uint32_t p, uint8_t byte) {
    uint32_t seen = scratch() >> kCountIndexShift;
    uint32_t sum = scratch() & 0xFFFF;
    if (seen < 16) {
      scratch() = (sum + byte) | (seen + 1) << kCountIndexShift;
      return;
    }
    if (sum == 0) {
      // A table without symbols: this byte already follows it.
      AfterTable(p, byte, kHuffTableId);
      return;
    }
    // The first symbol value; the rest are skipped from the next byte.
    scratch() = sum;
    state() = kHuffSkip;
  }

  void FrameComponentId(uint8_t byte) {
    uint32_t left = Countdown(scratch());
    if (left == 0) {
      state() = byte == 0xFF ? kMarker : kOutside;
      return;
    }
    scratch() = (left - 1) | uint32_t{byte} << 8;
    state() = kFrameSampling;
  }

  void FrameQuantSelector(uint8_t byte) {
    uint32_t current = CurrentComponent(scratch());
    if (current < kComponentSlots && (byte & 1) != 0) scan().componentSelectors[current] |= 4;
    state() = kFrameComponentId;
  }

  void SegmentLength(uint8_t low) {
    uint32_t length = scratch() * 256 + low;
    if (length < 2) {
      state() = kOutside;  // no segment is that short: not JPEG data
      return;
    }
    // The length counts its own two bytes; the skip starts at the next byte,
    // so the first byte after the segment lies length - 2 bytes on from it.
    scratch() = length - 1;
    state() = kSegmentSkip;
  }

  // A table ended at p: a marker follows, or another table of the segment.
  void AfterTable(uint32_t p, uint8_t byte, uint16_t nextTableState) {
    if (byte == 0xFF) {
      state() = kMarker;
    } else if (nextTableState == kQuantTableId) {
      QuantTableId(p, byte);
    } else {
      HuffTableId(p, byte);
    }
  }

  uint32_t Skip(uint32_t p) {
    uint64_t target = uint64_t{p} + scratch() - 1;
    if (target >= length_) {
      scratch() = uint32_t(target - length_ + 1);
      return length_;
    }
    uint32_t at = uint32_t(target);
    uint8_t byte = bytes_[at];
    switch (state()) {
      case kQuantSkip:
        AfterTable(at, byte, kQuantTableId);
        break;
      case kHuffSkip:
        AfterTable(at, byte, kHuffTableId);
        break;
      case kFrameSkip:
        scan().jpegComponents = byte;
        scratch() = byte;
        state() = kFrameComponentId;
        break;
      default:
        state() = byte == 0xFF ? kMarker : kOutside;
        break;
    }
    return at + 1;
  }

  TiffPage *page_;
  JpegMarkerScan &scan_;
  const uint8_t *bytes_;
  uint32_t length_;
  uint32_t base_;
  uint32_t streamStart_;
};

}  // namespace

void TiffJpegScan(TiffPage *page, const uint8_t *bytes, uint32_t length, uint32_t base,
                  uint32_t streamStart) {
  if (OjpegCodec *codec = OjpegOf(page))
    Scanner(page, codec->scan, bytes, length, base, streamStart).Run();
}

}  // namespace kem
