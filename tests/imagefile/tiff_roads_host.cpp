// The typical read and write roads through the image-file interface with
// this library's TIFF driver loaded from disk (KemIFEnvAdd finds TIFF.KMJ
// beside libkemtiffn.so), as a host walks them: linked to the shared library
// alone, only the public header, files in a temporary directory, libtiff
// (when present) as the judge of what was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kemtiffn.h"

#ifdef KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

// An environment holding this library's TIFF driver, loaded from disk.
KemDriverEnv TiffEnvironment() {
  KemDriverEnv env = 0;
  EXPECT_EQ(KemIFEnvNew(&env), 0);
  EXPECT_EQ(KemIFEnvAdd(env, "TIFF"), 0);
  int32_t count = 0;
  EXPECT_EQ(KemIFEnvGetCount(env, &count), 0);
  EXPECT_EQ(count, 1);
  uint32_t id = 0;
  EXPECT_EQ(KemIFEnvGetID(env, 0, &id), 0);
  EXPECT_EQ(id, 55u);
  return env;
}

class TiffRoads : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kemtiffn-roads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    env_ = TiffEnvironment();
  }
  void TearDown() override {
    EXPECT_EQ(KemIFEnvFree(env_), 0);
    std::filesystem::remove_all(dir_);
  }
  std::string File(const char *name) const { return dir_ + "/" + name; }

  // A handle whose settings name path and ask for the open mode.
  KemImageFile NewFile(const std::string &path, uint32_t openMode) {
    KemImageFile file = 0;
    EXPECT_EQ(KemIFNew(&file, env_), 0);
    KemtList settings = KemIFDocTags(file);
    EXPECT_EQ(KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str()),
              0);
    EXPECT_EQ(KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), openMode), 0);
    return file;
  }

  std::string dir_;
  KemDriverEnv env_ = 0;
};

uint32_t LongOf(KemtList tags, uint32_t number) {
  uint32_t value = 0;
  KemtTagGetData(KemtListFind(tags, number), 0, KEMT_LONG, 1, &value);
  return value;
}

void SetLong(KemtList tags, uint32_t number, uint32_t value) {
  KemtTag tag = KemtListFind(tags, number);
  if (tag == 0) {
    tag = KemtTagNew(number, KEMT_LONG, TAG_WRITE);
    ASSERT_EQ(KemtListInsert(tags, tag), 0);
  }
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 1, &value), 0);
}

std::string PageName(KemtList tags) {
  char name[32] = {};
  KemtTagGetData(KemtListFind(tags, 285), 0, KEMT_ASCII, sizeof name - 1, name);
  return name;
}

// A little-endian TIFF file written byte by byte: one 8 x 4 grey page in two
// strips of two rows, with a 20000-byte private value that stays in the file
// (above the driver's load limit).
std::vector<uint8_t> TwoStripFile() {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
  };
  const uint32_t strip1 = uint32_t(out.size());
  for (int i = 0; i < 16; ++i) out.push_back(uint8_t(i));
  const uint32_t strip2 = uint32_t(out.size());
  for (int i = 0; i < 16; ++i) out.push_back(uint8_t(0x80 + i));
  const uint32_t big = uint32_t(out.size());
  for (int i = 0; i < 20000; ++i) out.push_back(uint8_t(i * 7));
  const uint32_t offsets = uint32_t(out.size());
  u32(strip1);
  u32(strip2);
  const uint32_t counts = uint32_t(out.size());
  u32(16);
  u32(16);
  put32(4, uint32_t(out.size())); // the header points at the directory
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[] = {{256, 3, 1, 8},       {257, 3, 1, 4},      {258, 3, 1, 8},
                           {259, 3, 1, 1},       {262, 3, 1, 1},      {273, 4, 2, offsets},
                           {277, 3, 1, 1},       {278, 3, 1, 2},      {279, 4, 2, counts},
                           {50000, 1, 20000, big}};
  u16(sizeof entries / sizeof entries[0]);
  for (const Entry &e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    u32(e.value);
  }
  u32(0);
  return out;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TiffRoads, ReadRoad) {
  const std::string path = File("read.tif");
  const std::vector<uint8_t> bytes = TwoStripFile();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                               std::streamsize(bytes.size()));

  KemImageFile file = NewFile(path, FILE_ACCESS_READ);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(KemIFDocPageCount(file), 1);
  int32_t end = 0;
  EXPECT_EQ(KemIFDocPageCheck(file, 1, &end), 1);
  EXPECT_EQ(end, 1);

  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  KemtList tags = KemIFPageTags(page);
  ASSERT_NE(tags, 0u);
  EXPECT_EQ(LongOf(tags, 256), 8u);
  EXPECT_EQ(LongOf(tags, 257), 4u);
  // The large value was left in the file; the page reads a piece of it.
  KemtTag big = KemtListFind(tags, 50000);
  uint32_t flags = 0;
  KemtTagGetFlags(big, &flags);
  ASSERT_NE(flags & TAG_DEFERRED, 0u);
  uint8_t piece[4] = {};
  EXPECT_EQ(KemIFPageGetData(page, big, 100, KEMT_BYTE, 4, piece), 0);
  EXPECT_EQ(piece[0], uint8_t(100 * 7));
  EXPECT_EQ(piece[3], uint8_t(103 * 7));

  // One strip at a time, 0 at each boundary, -1 at the end.
  char buffer[64];
  std::vector<int32_t> results;
  std::string data;
  for (int n = 0; n < 10; ++n) {
    int32_t got = KemIFPageRead(page, buffer, sizeof buffer);
    results.push_back(got);
    if (got < 0) break;
    data.append(buffer, size_t(got));
  }
  EXPECT_EQ(results, (std::vector<int32_t>{16, 0, 16, -1}));
  EXPECT_EQ(KemIFError(file), ERR_END_OF_DATA);
  EXPECT_EQ(data, std::string(reinterpret_cast<const char *>(&bytes[8]), 32));
  EXPECT_EQ(KemIFPageReset(page), 0);
  EXPECT_EQ(KemIFPageRead(page, buffer, 4), 4);

  EXPECT_EQ(KemIFPageClose(page), 0);
  EXPECT_EQ(KemIFDocClose(file), 0);
  EXPECT_EQ(KemIFFree(file), 0);
  // Read only: the file is as it was.
  EXPECT_EQ(ReadAll(path), std::string(bytes.begin(), bytes.end()));
}

int32_t KEMAPI RefuseWrite(int32_t, const void *, uint32_t) { return ERR_ACCESS; }

// The read road with the handle's default open mode (2, read-write) on a file
// that cannot be written (every write refused, as for a URL or a read-only
// file), whose directory is out of tag order: the page the host did not
// change closes with 0 and the file stays as it was; a changed page fails.
TEST_F(TiffRoads, ReadRoadOnAFileThatCannotBeWritten) {
  const std::string path = File("unwritable.tif");
  std::vector<uint8_t> bytes = TwoStripFile();
  const uint32_t dir = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16;
  for (int i = 0; i < 12; ++i) std::swap(bytes[dir + 2 + i], bytes[dir + 14 + i]);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                               std::streamsize(bytes.size()));
  KemImageFile file = 0;
  ASSERT_EQ(KemIFNew(&file, env_), 0);
  KemtTagSetData(KemtListFind(KemIFDocTags(file), FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  ASSERT_EQ(KemIFDocOpen(file), 0);
  IOFns fns{};
  ASSERT_EQ(KemIFGetIOFns(file, &fns), 0);  // the defaults, writes refused from now on
  fns.Write = RefuseWrite;
  ASSERT_EQ(KemIFSetIOFns(file, &fns), 0);
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  EXPECT_EQ(KemIFPageClose(page), 0);
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  SetLong(KemIFPageTags(page), 256, 5);
  EXPECT_EQ(KemIFPageClose(page), ERR_ACCESS);
  EXPECT_EQ(KemIFDocClose(file), 0);
  EXPECT_EQ(KemIFFree(file), 0);
  EXPECT_EQ(ReadAll(path), std::string(bytes.begin(), bytes.end()));
}

// Appends a one-strip bilevel page named name through the interface.
void AppendPage(KemImageFile file, const char *name, uint8_t fill) {
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 0x7FFFFFFF, MODE_INSERT), 0);
  KemtList tags = KemIFPageTags(page);
  SetLong(tags, 256, 16); // ImageWidth; ImageLength comes from the data
  SetLong(tags, 262, 1);  // PhotometricInterpretation: black is zero
  KemtTag pageName = KemtTagNew(285, KEMT_ASCII, TAG_WRITE);
  ASSERT_EQ(KemtTagSetData(pageName, 0, KEMT_ASCII, 0, name), 0);
  ASSERT_EQ(KemtListInsert(tags, pageName), 0);
  const std::vector<uint8_t> rows(2 * 8, fill); // 8 rows of 2 bytes
  EXPECT_EQ(KemIFPageWrite(page, rows.data(), 8), 8);
  EXPECT_EQ(KemIFPageWrite(page, rows.data() + 8, 8), 8);
  EXPECT_EQ(KemIFPageWrite(page, nullptr, 0), 0); // the strip ends
  EXPECT_EQ(KemIFPageClose(page), 0);
}

std::vector<std::string> PageNames(KemImageFile file) {
  std::vector<std::string> names;
  const int32_t pages = KemIFDocPageCount(file);
  for (int32_t p = 1; p <= pages; ++p) {
    KemImageFilePage page = 0;
    if (KemIFPageOpen(file, &page, p, MODE_READ) != 0) break;
    names.push_back(PageName(KemIFPageTags(page)));
    KemIFPageClose(page);
  }
  return names;
}

TEST_F(TiffRoads, WriteRoadThenMoveAndDelete) {
  const std::string path = File("write.tif");
  KemImageFile file = NewFile(path, OPENMODE_CREATE | FILE_ACCESS_READWRITE);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(KemIFDocPageCount(file), 0);
  AppendPage(file, "one", 0x00);
  AppendPage(file, "two", 0xF0);
  AppendPage(file, "three", 0xFF);
  EXPECT_EQ(KemIFDocPageCount(file), 3);
  EXPECT_EQ(PageNames(file), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(KemIFDocClose(file), 0);

  // The same handle opens the document again (the driver is remembered),
  // moves page 3 to the front and deletes the page that became page 3.
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(KemIFDocPageMove(file, 3, 3, 1), 0);
  EXPECT_EQ(KemIFDocPageDelete(file, 3, 3), 0);
  EXPECT_EQ(PageNames(file), (std::vector<std::string>{"three", "one"}));
  EXPECT_EQ(KemIFFree(file), 0); // the driver closes the document

#ifdef KEMTIFFN_HAVE_LIBTIFF
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::vector<std::string> names;
  do {
    char *name = nullptr;
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    EXPECT_EQ(length, 8u);
    if (TIFFGetField(tif, TIFFTAG_PAGENAME, &name) == 1) names.push_back(name);
    std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())), 16);
  } while (TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  EXPECT_EQ(names, (std::vector<std::string>{"three", "one"}));
#else
  std::printf("libtiff absent: the written file is checked by this library only\n");
#endif
}

TEST_F(TiffRoads, DriverChoiceTagMakesTheTiffDriverDecline) {
  const std::string path = File("choice.tif");
  KemImageFile file = NewFile(path, OPENMODE_CREATE | FILE_ACCESS_READWRITE);
  KemtTagSetOneLong(KemtListFind(KemIFDocTags(file), DriverChoiceTag), 1);
  EXPECT_EQ(KemIFDocOpen(file), ERR_WRONG_FORMAT);
  EXPECT_EQ(KemIFError(file), ERR_NO_DRIVER);
  EXPECT_FALSE(std::filesystem::exists(path)); // declined before touching the file
  EXPECT_EQ(KemIFFree(file), 0);
}

TEST_F(TiffRoads, NotATiffFileIsDeclinedAgainWhenItsDriverIsRemembered) {
  const std::string good = File("good.tif");
  const std::string bad = File("bad.tif");
  std::ofstream(bad) << "not a TIFF file at all";
  KemImageFile file = NewFile(good, OPENMODE_CREATE | FILE_ACCESS_READWRITE);
  ASSERT_EQ(KemIFDocOpen(file), 0); // the TIFF driver is now the remembered one
  EXPECT_EQ(KemIFFree(file), 0);
  file = NewFile(bad, FILE_ACCESS_READ);
  EXPECT_EQ(KemIFDocOpen(file), ERR_WRONG_FORMAT);
  EXPECT_EQ(KemIFFree(file), 0);
}

TEST_F(TiffRoads, HostFileFunctionsReachTheDriver) {
  static int opens = 0;
  opens = 0;
  KemImageFile probe = NewFile(File("probe.tif"), OPENMODE_CREATE | FILE_ACCESS_READWRITE);
  ASSERT_EQ(KemIFDocOpen(probe), 0);
  IOFns defaults{};
  ASSERT_EQ(KemIFGetIOFns(probe, &defaults), 0); // the driver's own table
  ASSERT_NE(defaults.Open, nullptr);
  EXPECT_EQ(KemIFFree(probe), 0);

  // The defaults with an Open that counts, given before the open.
  static KemFileOpenFn realOpen = nullptr;
  realOpen = defaults.Open;
  IOFns counting = defaults;
  counting.Open = [](const char *name, uint32_t u1, uint32_t u2, uint32_t base,
                     uint32_t mode) -> int32_t {
    ++opens;
    return realOpen(name, u1, u2, base, mode);
  };
  KemImageFile file = NewFile(File("probe.tif"), FILE_ACCESS_READ);
  ASSERT_EQ(KemIFSetIOFns(file, &counting), 0);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(opens, 1);
  IOFns back{};
  ASSERT_EQ(KemIFGetIOFns(file, &back), 0);
  EXPECT_EQ(back.Open, counting.Open);
  EXPECT_EQ(KemIFFree(file), 0);
}

// A table with 64-bit positions given to the handle reaches the TIFF driver
// whole: a file past 2 GiB opens through the host's Seek64; the same
// functions as a 32-bit table cannot reach its end.
TEST_F(TiffRoads, SixtyFourBitFileFunctionsReachTheDriver) {
  const std::string path = File("large.tif");
  KemImageFile made = NewFile(path, OPENMODE_CREATE | FILE_ACCESS_READWRITE);
  ASSERT_EQ(KemIFDocOpen(made), 0);
  IOFns64 defaults{};
  ASSERT_EQ(KemIFGetIOFns64(made, &defaults), 0);
  ASSERT_NE(defaults.Seek64, nullptr);
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(made, &page, 1, MODE_INSERT), 0);
  SetLong(KemIFPageTags(page), 256, 4);
  SetLong(KemIFPageTags(page), 257, 1);
  ASSERT_EQ(KemIFPageWrite(page, "abcd", 4), 4);
  ASSERT_EQ(KemIFPageClose(page), 0);
  EXPECT_EQ(KemIFFree(made), 0);
  std::filesystem::resize_file(path, (uintmax_t{1} << 31) + 4096);

  static int seeks = 0;
  static KemFileSeek64Fn realSeek64 = nullptr;
  seeks = 0;
  realSeek64 = defaults.Seek64;
  IOFns64 counting = defaults;
  counting.fns.Seek = nullptr;
  counting.Seek64 = [](int32_t f, int64_t offset, int32_t origin, int64_t *at) -> int32_t {
    ++seeks;
    return realSeek64(f, offset, origin, at);
  };
  KemImageFile file = NewFile(path, FILE_ACCESS_READ);
  IOFns64 back{};
  EXPECT_EQ(KemIFGetIOFns64(file, &back), ERR_NO_DRIVER);
  counting.size = sizeof(IOFns64) - 4;
  EXPECT_EQ(KemIFSetIOFns64(file, &counting), ERR_OUT_OF_RANGE);
  counting.size = sizeof(IOFns64);
  ASSERT_EQ(KemIFSetIOFns64(file, &counting), 0);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  EXPECT_EQ(KemIFDocPageCount(file), 1);
  EXPECT_GT(seeks, 0);
  ASSERT_EQ(KemIFGetIOFns64(file, &back), 0);
  EXPECT_EQ(back.Seek64, counting.Seek64);
  EXPECT_EQ(KemIFFree(file), 0);

  // The 32-bit table of a host: its own Seek, no Seek64.
  static KemFileSeekFn realSeek = nullptr;
  realSeek = defaults.fns.Seek;
  IOFns narrow = defaults.fns;
  narrow.Seek = [](int32_t f, int32_t offset, int32_t origin) { return realSeek(f, offset, origin); };
  file = NewFile(path, FILE_ACCESS_READ);
  ASSERT_EQ(KemIFSetIOFns(file, &narrow), 0);
  EXPECT_EQ(KemIFDocOpen(file), ERR_SEEK);
  ASSERT_EQ(KemIFGetIOFns64(file, &back), 0);
  EXPECT_EQ(back.Seek64, nullptr);
  EXPECT_EQ(KemIFFree(file), 0);
}

TEST_F(TiffRoads, PageLeftOpenAtDocumentCloseIsStillTheHostsToClose) {
  KemImageFile file = NewFile(File("open.tif"), OPENMODE_CREATE | FILE_ACCESS_READWRITE);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  AppendPage(file, "only", 0x0F);
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  EXPECT_EQ(KemIFDocClose(file), 0); // the TIFF driver closes its page with the document
  char buffer[4];
  EXPECT_EQ(KemIFPageRead(page, buffer, 4), -1);
  EXPECT_EQ(KemIFPageClose(page), ERR_BAD_HANDLE);
  EXPECT_EQ(KemIFPageClose(page), ERR_BAD_HANDLE); // and the page object is gone
  EXPECT_EQ(KemIFFree(file), 0);
}

} // namespace

namespace {

// A BigTIFF document goes through the image-file interface as a classic one
// does: written with VersionTag 43, read back, and told apart by VersionTag
// after the open; ClassicOnlyTag makes the TIFF driver decline it.
TEST_F(TiffRoads, BigTiffRoundTripAndClassicOnlyDecline) {
  const std::string path = File("big.tif");
  KemImageFile file = NewFile(path, OPENMODE_CREATE | FILE_ACCESS_READWRITE);
  KemtTagSetOneLong(KemtListFind(KemIFDocTags(file), VersionTag), 43);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  KemImageFilePage page = 0;
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_INSERT), 0);
  const char strip[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(KemIFPageWrite(page, strip, 8), 8);
  ASSERT_EQ(KemIFPageClose(page), 0);
  EXPECT_EQ(KemIFFree(file), 0);

  file = NewFile(path, FILE_ACCESS_READ);
  ASSERT_EQ(KemIFDocOpen(file), 0);
  uint32_t version = 0;
  KemtTagGetOneLong(KemtListFind(KemIFDocTags(file), VersionTag), &version);
  EXPECT_EQ(version, 43u);
  EXPECT_EQ(KemIFDocPageCount(file), 1);
  ASSERT_EQ(KemIFPageOpen(file, &page, 1, MODE_READ), 0);
  char back[16] = {};
  EXPECT_EQ(KemIFPageRead(page, back, sizeof back), 8);
  EXPECT_EQ(std::memcmp(back, strip, 8), 0);
  KemIFPageClose(page);
  EXPECT_EQ(KemIFFree(file), 0);

  file = NewFile(path, FILE_ACCESS_READ);
  KemtTag classicOnly = KemtTagNew(ClassicOnlyTag, KEMT_LONG, 0);
  KemtTagSetOneLong(classicOnly, 1);
  ASSERT_EQ(KemtListInsert(KemIFDocTags(file), classicOnly), 0);
  EXPECT_EQ(KemIFDocOpen(file), ERR_WRONG_FORMAT);
  EXPECT_EQ(KemIFFree(file), 0);
}

}  // namespace
