// The JPEG marker scanner over a page record, fed the same stream in pieces
// of every size: what it records must not depend on where the calls split.
#include "tiff/jpeg_scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tiff/tiff_internal.h"

namespace {

using kem::TiffPage;

// A baseline JPEG stream with the positions of everything the scanner records.
struct Stream {
  std::vector<uint8_t> bytes;
  uint32_t qTable[3] = {};   // first table byte of quantisation tables 0..2
  uint32_t dcTable[2] = {};  // first code-count byte of DC tables 0, 1
  uint32_t acTable[2] = {};
  uint32_t firstScanByte = 0;

  void Add(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(uint8_t(v));
  }
  void Fill(size_t n, uint8_t value) { bytes.insert(bytes.end(), n, value); }
  uint32_t Here() const { return uint32_t(bytes.size()); }

  void HuffmanTable(int classAndId, uint32_t *where, int symbols) {
    Add({classAndId});
    *where = Here();
    // 16 code counts summing to symbols; then the symbol values, each 0xFF
    // so that a scanner that failed to skip them would see markers.
    std::vector<int> counts(16, 0);
    for (int left = symbols, i = 0; left > 0; i = (i + 1) % 16, --left) counts[i] += 1;
    for (int c : counts) Add({c});
    Fill(symbols, 0xFF);
  }
};

Stream MakeStream() {
  Stream s;
  s.Add({0xFF, 0xD8});
  // APP1 holding what looks like a quantisation segment: skipped whole.
  s.Add({0xFF, 0xE1, 0x00, 0x0A, 0xFF, 0xDB, 0x00, 0x43, 0x01, 0x55, 0x55, 0x55});
  // Two 8-bit tables in one segment, 0 and 1.
  s.Add({0xFF, 0xDB, 0x00, 0x84, 0x00});
  s.qTable[0] = s.Here();
  s.Fill(64, 0xFF);
  s.Add({0x01});
  s.qTable[1] = s.Here();
  s.Fill(64, 0xFF);
  // A 16-bit table 2, and a table 3 that the record has no room for.
  s.Add({0xFF, 0xDB, 0x00, 0xC4, 0x12});
  s.qTable[2] = s.Here();
  s.Fill(128, 0xFF);
  s.Add({0x03});
  s.Fill(64, 0x11);
  // Baseline frame, 3 components: 1 uses quantisation table 0, 2 and 3 table 1.
  s.Add({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03});
  s.Add({0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  // Huffman tables: DC 0, AC 0 (162 symbols), DC 1, AC 1, and AC 3 (ignored).
  s.Add({0xFF, 0xC4, 0x01, 0xB6});
  s.HuffmanTable(0x00, &s.dcTable[0], 12);
  s.HuffmanTable(0x10, &s.acTable[0], 162);
  s.HuffmanTable(0x01, &s.dcTable[1], 12);
  s.HuffmanTable(0x11, &s.acTable[1], 162);
  uint32_t ignored;
  s.HuffmanTable(0x13, &ignored, 3);
  // Scan: component 1 with tables 0/0, 2 and 3 with 1/1.
  s.Add({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  s.firstScanByte = s.Here();
  // Entropy-coded data with a marker-like pair after the scan header.
  s.Add({0x12, 0x34, 0xFF, 0xDB, 0x00, 0x43, 0xFF, 0xC4, 0x56, 0xFF, 0xD9});
  return s;
}

// A bare page record with the old-style JPEG codec, whose state the scanner
// fills.
struct PageRecord {
  PageRecord() {
    EXPECT_EQ(kem::TiffPageNew(nullptr, &page), 0);
    EXPECT_EQ(kem::OjpegAttach(page), 0);
  }
  ~PageRecord() { kem::TiffPageFree(page); }
  uint32_t Tag(uint32_t number) const {
    const kem::Tag *tag = kem::ListFind(page->tags, number);
    return tag == nullptr ? 0xDEADBEEF : kem::TagOneLong(tag);
  }
  TiffPage *page = nullptr;
};

const kem::JpegMarkerScan &Scan(const TiffPage *page) { return kem::OjpegOf(page)->scan; }

void Feed(TiffPage *page, const std::vector<uint8_t> &bytes, size_t chunk, uint32_t base) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    size_t n = std::min(chunk, bytes.size() - at);
    kem::TiffJpegScan(page, bytes.data() + at, uint32_t(n), base + uint32_t(at), base);
  }
}

class ScannerSplits : public ::testing::TestWithParam<size_t> {};

TEST_P(ScannerSplits, RecordsTablesAndScanWhereverTheCallsSplit) {
  const Stream s = MakeStream();
  const uint32_t base = 1000;
  PageRecord record;
  TiffPage *page = record.page;
  Feed(page, s.bytes, GetParam(), base);

  EXPECT_EQ(Scan(page).jpegParseState, kem::kJpegScanFinished);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(Scan(page).qTableOffsets[t], base + s.qTable[t]) << t;
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(Scan(page).dcTableOffsets[t], base + s.dcTable[t]) << t;
    EXPECT_EQ(Scan(page).acTableOffsets[t], base + s.acTable[t]) << t;
  }
  EXPECT_EQ(Scan(page).dcTableOffsets[2], 0u);
  EXPECT_EQ(Scan(page).acTableOffsets[2], 0u);
  EXPECT_EQ(Scan(page).jpegComponents, 3);
  EXPECT_EQ(Scan(page).componentSelectors[0], 0);
  EXPECT_EQ(Scan(page).componentSelectors[1], 7);
  EXPECT_EQ(Scan(page).componentSelectors[2], 7);
  EXPECT_EQ(Scan(page).componentSelectors[3], 0);
  // One byte past the first byte of scan data; the header runs from the start
  // of the stream up to there.
  EXPECT_EQ(Scan(page).jpegDataStart, base + s.firstScanByte + 1);
  EXPECT_EQ(record.Tag(kem::JPEGInterchangeFormat), base);
  EXPECT_EQ(record.Tag(kem::JPEGInterchangeFormatLength), s.firstScanByte + 1);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ScannerSplits, ::testing::Values(1, 2, 3, 7, 64, 100, 100000),
                         [](const auto &info) { return "By" + std::to_string(info.param); });

TEST(JpegScanner, StopsAfterTheScanHeader) {
  const Stream s = MakeStream();
  PageRecord record;
  Feed(record.page, s.bytes, s.bytes.size(), 0);
  uint32_t before[3] = {Scan(record.page).qTableOffsets[0], Scan(record.page).qTableOffsets[1],
                        Scan(record.page).qTableOffsets[2]};
  // Later bytes, even a quantisation segment, are scan data.
  const std::vector<uint8_t> more = {0xFF, 0xDB, 0x00, 0x43, 0x00, 0x01, 0x02};
  kem::TiffJpegScan(record.page, more.data(), uint32_t(more.size()), 5000, 0);
  EXPECT_EQ(Scan(record.page).qTableOffsets[0], before[0]);
  EXPECT_EQ(Scan(record.page).qTableOffsets[1], before[1]);
  EXPECT_EQ(Scan(record.page).qTableOffsets[2], before[2]);
}

TEST(JpegScanner, NumbersBeyondTheRecordAreIgnored) {
  // A frame whose components are numbered 0, 5 and 255 and a scan naming
  // them: nothing may land outside the four component entries.
  const std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08,
                                      0x00, 0x08, 0x03, 0x00, 0x11, 0x01, 0x05, 0x11, 0x01,
                                      0xFF, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00,
                                      0x11, 0x05, 0x11, 0xFF, 0x11, 0x00, 0x3F, 0x00, 0x42};
  PageRecord record;
  Feed(record.page, bytes, 1, 0);
  EXPECT_EQ(Scan(record.page).jpegParseState, kem::kJpegScanFinished);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Scan(record.page).componentSelectors[c], 0) << c;
}

}  // namespace
