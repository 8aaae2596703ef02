// Reading BigTIFF files built byte by byte, in both byte orders: 8-byte
// counts and links, 20-byte entries, values of up to eight bytes in their
// entry, LONG8 strip arrays, deferred values, the chain's end and its loops;
// hostile counts and offsets beyond what the driver holds; page copies that
// narrow LONG8 values into a classic file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiff/doc_test_support.h"

namespace {

struct Field {
  uint16_t tag, type;
  uint64_t count;
  std::vector<uint64_t> elements;  // numbers of the type's width; ASCII: its bytes
  uint64_t rawValue = 0;           // with no elements: the value field as stored
};

uint32_t Width(uint16_t type) {
  switch (type) {
    case 3: return 2;
    case 4: return 4;
    case 16:
    case 17:
    case 18: return 8;
    default: return 1;
  }
}

// A BigTIFF file of pages laid out as: header, then per page its strip data,
// its out-of-line values and its directory; each next link leads to the page
// after (or to `lastNext` for the last).
class BigFile {
 public:
  explicit BigFile(bool mm) : mm_(mm) {
    bytes_ = {uint8_t(mm ? 'M' : 'I'), uint8_t(mm ? 'M' : 'I')};
    Put(43, 2);
    Put(8, 2);
    Put(0, 2);
    Put(0, 8);  // first directory, filled in by the first page
  }
  // Appends data and returns its offset.
  uint64_t Data(const std::vector<uint8_t> &data) {
    uint64_t at = bytes_.size();
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    if (bytes_.size() & 1) bytes_.push_back(0);
    return at;
  }
  // Appends a directory and links it from the previous link field.
  uint64_t Page(const std::vector<Field> &fields, uint64_t entryCount = UINT64_MAX) {
    std::vector<std::vector<uint8_t>> values;
    std::vector<uint64_t> valueAt(fields.size(), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
      std::vector<uint8_t> value = Encode(fields[i]);
      if (value.size() > 8) valueAt[i] = Data(value);
    }
    const uint64_t at = bytes_.size();
    Patch(link_, at, 8);
    Put(entryCount == UINT64_MAX ? fields.size() : entryCount, 8);
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field &f = fields[i];
      Put(f.tag, 2);
      Put(f.type, 2);
      Put(f.count, 8);
      std::vector<uint8_t> value = Encode(f);
      if (f.elements.empty()) {
        Put(f.rawValue, 8);
      } else if (value.size() <= 8) {
        value.resize(8, 0);
        bytes_.insert(bytes_.end(), value.begin(), value.end());
      } else {
        Put(valueAt[i], 8);
      }
    }
    link_ = bytes_.size();
    Put(0, 8);
    return at;
  }
  void LastNext(uint64_t value) { Patch(link_, value, 8); }
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> Encode(const Field &f) {
    std::vector<uint8_t> out;
    for (uint64_t e : f.elements) Append(&out, e, Width(f.type));
    return out;
  }
  void Append(std::vector<uint8_t> *out, uint64_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t shift = 8 * (mm_ ? width - 1 - i : i);
      out->push_back(uint8_t(value >> shift));
    }
  }
  void Put(uint64_t value, uint32_t width) { Append(&bytes_, value, width); }
  void Patch(uint64_t at, uint64_t value, uint32_t width) {
    std::vector<uint8_t> field;
    Append(&field, value, width);
    std::copy(field.begin(), field.end(), bytes_.begin() + long(at));
  }
  bool mm_;
  std::vector<uint8_t> bytes_;
  uint64_t link_ = 8;
};

std::vector<uint8_t> Pixels(uint32_t n, uint8_t seed) {
  std::vector<uint8_t> pixels(n);
  for (uint32_t i = 0; i < n; ++i) pixels[i] = uint8_t(seed + 7 * i);
  return pixels;
}

// A gray 8-bit page of width x 2 rows in one strip at `strip`, with a
// private LONG8 pair out of line and a 7-byte ASCII lying in its entry.
std::vector<Field> GrayPage(uint64_t strip, uint32_t width, uint16_t stripType = 16) {
  return {{256, 4, 1, {width}},
          {257, 3, 1, {2}},
          {258, 3, 1, {8}},
          {259, 3, 1, {1}},
          {262, 3, 1, {1}},
          {269, 2, 7, {'b', 'i', 'g', 'd', 'o', 'c', 0}},
          {273, stripType, 1, {strip}},
          {277, 3, 1, {1}},
          {278, 4, 1, {2}},
          {279, 4, 1, {uint64_t{width} * 2}},
          {65000, 16, 2, {0x123456789ABCDEFull, 5}}};
}

struct Opened {
  kemtest::TempDir dir;
  std::string path;
  kemtest::DocPtr doc;
};

void Open(const std::vector<uint8_t> &bytes, Opened *o, uint32_t mode = 0) {
  o->path = o->dir.File("big.tif");
  ASSERT_TRUE(kemtest::WriteFileBytes(o->path, bytes.data(), bytes.size()));
  o->doc = kemtest::NewDoc(o->path, mode);
  ASSERT_EQ(kem::TiffDocOpen(o->doc.get()), 0);
}

uint32_t TypeOf(KemtTag tag) {
  uint32_t type = 0;
  KemtTagGetType(tag, &type);
  return type;
}

std::vector<uint8_t> ReadAll(KemTiffPage page) {
  std::vector<uint8_t> out;
  uint8_t buffer[256];
  for (int32_t got; (got = KemTiffPageRead(page, buffer, sizeof buffer)) != -1;)
    out.insert(out.end(), buffer, buffer + got);
  return out;
}

TEST(BigTiffRead, PagesTagsAndDataInBothByteOrders) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    BigFile file(mm);
    const auto first = Pixels(60, 1), second = Pixels(40, 9);
    const uint64_t strip1 = file.Data(first);
    file.Page(GrayPage(strip1, 30));
    const uint64_t strip2 = file.Data(second);
    const uint64_t page2 = file.Page(GrayPage(strip2, 20, 4));
    file.LastNext(page2);  // a chain that loops back ends there
    Opened o;
    Open(file.bytes(), &o);
    EXPECT_EQ(kemtest::Setting(o.doc.get(), VersionTag), 43u);
    EXPECT_EQ(KemTiffDocPageCount(o.doc->handle), 2);

    for (uint32_t mode : {uint32_t(MODE_READ), uint32_t(MODE_READ | MODE_RAW)}) {
      KemTiffPage page = 0;
      ASSERT_EQ(KemTiffPageOpen(o.doc->handle, &page, 1, mode), 0);
      KemtList tags = KemTiffPageTags(page);
      KemtTag offsets = KemtListFind(tags, 273);
      EXPECT_EQ(TypeOf(offsets), KEMT_LONG8);
      char name[8] = {};
      EXPECT_EQ(KemtTagGetData(KemtListFind(tags, 269), 0, KEMT_ASCII, 8, name), 0);
      EXPECT_STREQ(name, "bigdoc");
      uint64_t pair[2] = {};
      KemtTag wide = KemtListFind(tags, 65000);
      EXPECT_EQ(TypeOf(wide), KEMT_LONG8);
      EXPECT_EQ(KemtTagGetData(wide, 0, KEMT_LONG8, 2, pair), 0);
      EXPECT_EQ(pair[0], 0x123456789ABCDEFull);
      EXPECT_EQ(pair[1], 5u);
      EXPECT_EQ(ReadAll(page), first);
      ASSERT_EQ(KemTiffPageClose(page), 0);
    }
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(o.doc->handle, &page, 2, MODE_READ), 0);
    EXPECT_EQ(ReadAll(page), second);
    ASSERT_EQ(KemTiffPageClose(page), 0);
  }
}

TEST(BigTiffRead, ValuesLeftInTheFileAreReadWhole) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    BigFile file(mm);
    std::vector<Field> fields = GrayPage(file.Data(Pixels(8, 3)), 4);
    std::vector<uint64_t> many(40);
    for (size_t i = 0; i < many.size(); ++i) many[i] = (uint64_t{1} << 40) + i;
    fields.push_back({65001, 16, many.size(), many});
    Opened o;
    file.Page(fields);
    Open(file.bytes(), &o);
    kemtest::SetSetting(o.doc.get(), LoadLimitTag, 16);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(o.doc->handle, &page, 1, MODE_READ), 0);
    KemtTag deferred = KemtListFind(KemTiffPageTags(page), 65001);
    uint32_t flags = 0;
    KemtTagGetFlags(deferred, &flags);
    ASSERT_NE(flags & TAG_DEFERRED, 0u);
    // The bytes as the file holds them, in its byte order.
    std::vector<uint8_t> got(many.size() * 8);
    ASSERT_EQ(KemTiffPageGetData(page, deferred, 0, KEMT_LONG8, uint32_t(got.size()), got.data()), 0);
    for (size_t i = 0; i < many.size(); ++i) {
      uint64_t value = 0;
      for (int b = 0; b < 8; ++b) value |= uint64_t{got[i * 8 + size_t(mm ? 7 - b : b)]} << (8 * b);
      EXPECT_EQ(value, many[i]) << i;
    }
    KemTiffPageClose(page);
  }
}

// What the driver cannot hold is refused, never misread: a count beyond 32
// bits, a strip past 4 GiB, links and first offsets beyond 32 bits, an entry
// count beyond 32767.
TEST(BigTiffRead, HostileCountsAndOffsetsAreRefusedCleanly) {
  struct Case {
    const char *what;
    std::vector<Field> fields;
    uint64_t entryCount;
    int32_t pages;
    int32_t openStatus;
  };
  const std::vector<Field> base = GrayPage(16, 4);
  auto with = [&](Field f) {
    std::vector<Field> fields = base;
    fields.push_back(f);
    return fields;
  };
  std::vector<Field> farStrip = base;
  farStrip[6] = {273, 16, 1, {uint64_t{1} << 33}};
  const Case cases[] = {
      {"count beyond 32 bits", with({65002, 16, uint64_t{1} << 32, {}, 64}), UINT64_MAX, 1,
       ERR_OUT_OF_RANGE},
      {"count times size beyond 64 bits", with({65002, 16, uint64_t{1} << 61, {}, 64}),
       UINT64_MAX, 1, ERR_OUT_OF_RANGE},
      {"value offset beyond 32 bits", with({65002, 4, 3, {}, uint64_t{1} << 40}), UINT64_MAX, 1,
       ERR_SHORT_READ},
      {"entry count beyond 32767", base, 40000, 1, 0},
      {"entry count beyond 32 bits", base, uint64_t{1} << 40, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BigFile file(false);
    file.Data(Pixels(16, 1));
    file.Page(c.fields, c.entryCount);
    Opened o;
    Open(file.bytes(), &o);
    EXPECT_EQ(KemTiffDocPageCount(o.doc->handle), c.pages);
    KemTiffPage page = 0;
    EXPECT_EQ(KemTiffPageOpen(o.doc->handle, &page, 1, MODE_READ | MODE_RAW), c.openStatus);
    if (page != 0) KemTiffPageClose(page);
  }
  {
    SCOPED_TRACE("strip past 4 GiB");
    BigFile file(false);
    file.Page(farStrip);
    Opened o;
    Open(file.bytes(), &o);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(o.doc->handle, &page, 1, MODE_READ | MODE_RAW), 0);
    uint8_t buffer[16];
    EXPECT_EQ(KemTiffPageRead(page, buffer, sizeof buffer), -1) << "no low word taken for it";
    KemTiffPageClose(page);
  }
  {
    SCOPED_TRACE("next link beyond 32 bits");
    BigFile file(true);
    file.Page(base);
    file.LastNext((uint64_t{1} << 32) + 16);
    Opened o;
    Open(file.bytes(), &o);
    EXPECT_EQ(KemTiffDocPageCount(o.doc->handle), 1);
  }
}

// A page copy into a classic file narrows LONG8 values to LONG where they
// fit and refuses the copy, writing no page, where they do not; a BigTIFF
// destination takes them as they are.
TEST(BigTiffRead, CopiesNarrowOnlyWhatFits) {
  struct Case {
    const char *what;
    Field wide;
    int32_t toClassic;
  };
  const Case cases[] = {
      {"LONG8 values that fit", {65000, 16, 3, {1, 0xFFFFFFFFull, 7}}, 0},
      {"a LONG8 value beyond 32 bits", {65000, 16, 2, {1, uint64_t{1} << 32}}, ERR_OUT_OF_RANGE},
      {"an SLONG8 value", {65000, 17, 1, {uint64_t(-5)}}, ERR_NOT_SUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BigFile file(false);
    std::vector<Field> fields = GrayPage(file.Data(Pixels(8, 3)), 4);
    fields.push_back(c.wide);
    file.Page(fields);
    Opened big;
    Open(file.bytes(), &big, OPENMODE_CREATE | FILE_ACCESS_READWRITE);
    kemtest::TempDir dir;
    kemtest::DocPtr classic = kemtest::NewDoc(dir.File("c.tif"));
    ASSERT_EQ(kem::TiffDocOpen(classic.get()), 0);
    EXPECT_EQ(KemTiffPageCopy(big.doc->handle, 1, classic->handle, 1, MODE_INSERT, nullptr),
              c.toClassic);
    EXPECT_EQ(KemTiffDocPageCount(classic->handle), c.toClassic == 0 ? 1 : 0);
    if (c.toClassic == 0) {
      KemTiffPage page = 0;
      ASSERT_EQ(KemTiffPageOpen(classic->handle, &page, 1, MODE_READ), 0);
      KemtTag narrowed = KemtListFind(KemTiffPageTags(page), 65000);
      EXPECT_EQ(TypeOf(narrowed), KEMT_LONG);
      uint32_t values[3] = {};
      EXPECT_EQ(KemtTagGetData(narrowed, 0, KEMT_LONG, 3, values), 0);
      EXPECT_EQ(values[1], 0xFFFFFFFFu);
      EXPECT_EQ(ReadAll(page), Pixels(8, 3));
      KemTiffPageClose(page);
    }
    EXPECT_EQ(KemTiffPageCopy(big.doc->handle, 1, big.doc->handle, 2, MODE_INSERT, nullptr), 0);
    EXPECT_EQ(KemTiffDocPageCount(big.doc->handle), 2);
  }
}

}  // namespace
