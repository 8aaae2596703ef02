// A host that links libkemtiffn.so and knows only the public header finds
// the library's own TIFF driver through the TIFF.KMJ beside the library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kemtiffn.h"

namespace {

// Ties the environment to a scope, so it is freed even when an ASSERT leaves the test early. The
// checks are EXPECT because the ASSERT macros return from the function, which a constructor or
// destructor cannot do.
struct Env {
  KemDriverEnv handle = 0;
  Env() { EXPECT_EQ(KemIFEnvNew(&handle), 0); }
  ~Env() { EXPECT_EQ(KemIFEnvFree(handle), 0); }
};

// The parameter is the text handed to KemIFEnvAdd.
class TiffDriverFile : public ::testing::TestWithParam<const char *> {};

TEST_P(TiffDriverFile, AddFindsTheLibrarysOwnTiffDriver) {
  Env env;
  ASSERT_EQ(KemIFEnvAdd(env.handle, GetParam()), 0);
  int32_t count = -1;
  ASSERT_EQ(KemIFEnvGetCount(env.handle, &count), 0);
  ASSERT_EQ(count, 1);
  uint32_t id = 0;
  EXPECT_EQ(KemIFEnvGetID(env.handle, 0, &id), 0);
  EXPECT_EQ(id, 55u);
  char name[64];
  // Filling the buffer first means the zeros compared below must have been written by the call.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(KemIFEnvGetName(env.handle, 0, name), 0);
  // The name is a list of zero-terminated pairs, description then pattern, closed by an extra
  // zero: 13 + 6 + 20 + 6 + 1 = 46 bytes. A string compare would stop after the first 12
  // characters.
  EXPECT_EQ(std::memcmp(name, "TIFF (*.TIF)\0*.tif\0Plexus TIFF (*.TIF)\0*.tif\0\0", 46), 0);

  // Adding it again finds the same driver id and keeps one entry.
  ASSERT_EQ(KemIFEnvAdd(env.handle, GetParam()), 0);
  ASSERT_EQ(KemIFEnvGetCount(env.handle, &count), 0);
  EXPECT_EQ(count, 1);
}

// Upper case, lower case, the wildcard and the full file name must each lead to the same single
// driver.
INSTANTIATE_TEST_SUITE_P(Texts, TiffDriverFile, ::testing::Values("TIFF", "tiff", "*", "TIFF.KMJ"));

}  // namespace
namespace {

TEST(TiffDriverFile, EnvironmentFormatQueriesFindTheTiffCatalogue) {
  Env env;
  ASSERT_EQ(KemIFEnvAdd(env.handle, "TIFF"), 0);
  FormatSelector selector{};
  selector.env = env.handle;
  // -1 is no entry's index, so the query has to reach the TIFF driver without being told its
  // position.
  selector.driverIndex = -1;
  selector.formatId = FORMAT_TIFF;
  selector.imageType = 0x00800000;
  int16_t count = 0;
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_COMPRESSIONS, &count), 0);
  EXPECT_EQ(count, 7);
  char name[32];
  uint32_t value = 0;
  EXPECT_EQ(KemIFEnvGetFormat(&selector, QUERY_COMPRESSIONS, 0, name, &value), 0);
  EXPECT_STREQ(name, "CCITT Group 4");
  EXPECT_EQ(value, 4u);
}

// Returns the path with a trailing slash, so callers append bare file names, or an empty string on
// failure, which callers must check. mkdtemp rewrites the pattern in place, hence the writable
// array.
std::string MakeTempDir() {
  char pattern[] = "/tmp/kemtiffn-example-XXXXXX";
  const char *made = mkdtemp(pattern);
  return made != nullptr ? std::string(made) + "/" : std::string();
}

// A failed ASSERT here returns from this helper only; the calling test carries on with the failure
// recorded.
void WriteFile(const std::string &path, const std::string &bytes) {
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The example driver is installed as a third party installs one, found by
// the environment, and reads a PGM file page by page through its table.
TEST(ExampleDriver, LoadsFromItsDriverFileAndReadsAPgmPage) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  std::string library = dir + "libkemexample.so";
  std::filesystem::copy_file(KEMTIFFN_EXAMPLE_DRIVER, library);
  // The library is named without a directory and must be found beside the driver file; the # line
  // must be passed over.
  WriteFile(dir + "EXAMPLE.KMJ", "# example driver\nlibkemexample.so\n");
  // The explicit length 22 covers the header exactly (3 + 11 + 4 + 4); the six bytes after it are
  // the pixels of a 3 x 2 image.
  WriteFile(dir + "gray.pgm", std::string("P5\n# two rows\n3 2\n255\n", 22) + "abcdef");
  WriteFile(dir + "other.tif", "II*\0\0\0\0\0");

  Env env;
  // Added first, the example driver takes index 0, which the name and id checks below rely on.
  ASSERT_EQ(KemIFEnvAdd(env.handle, (dir + "example").c_str()), 0);
  ASSERT_EQ(KemIFEnvAdd(env.handle, "TIFF"), 0);
  int32_t count = 0;
  ASSERT_EQ(KemIFEnvGetCount(env.handle, &count), 0);
  ASSERT_EQ(count, 2);
  char name[64] = {};
  EXPECT_EQ(KemIFEnvGetName(env.handle, 0, name), 0);
  EXPECT_STREQ(name, "PGM (*.PGM)");
  uint32_t id = 0;
  EXPECT_EQ(KemIFEnvGetID(env.handle, 0, &id), 0);
  EXPECT_EQ(id, 0x4B450001u);

  // The library the environment loaded, and its table.
  void *loaded = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only for a library already in the process, so this proves the
  // environment loaded it. The handle is a reference of its own, given back by dlclose below.
  ASSERT_NE(loaded, nullptr);
  auto setup = reinterpret_cast<DriverSetupFn>(dlsym(loaded, "KemIFSetup"));
  ASSERT_NE(setup, nullptr);
  DriverFns fns{};
  ASSERT_EQ(setup(&id, &fns), 0);
  KemtList settings = 0;
  ASSERT_EQ(KemtListCreate(&settings), 0);
  KemtTag fileName = KemtTagNew(FileNameTag, KEMT_ASCII, 0);
  ASSERT_EQ(KemtListInsert(settings, fileName), 0);
  // Rewrites the one file name tag, makes a new document from the settings and returns the open's
  // status. The size counts the closing zero.
  auto open = [&](const std::string &file, KemHandle *doc) {
    EXPECT_EQ(KemtTagSetData(fileName, 0, KEMT_ASCII, static_cast<uint32_t>(file.size() + 1),
                             file.c_str()),
              0);
    EXPECT_EQ(fns.NewWithSettings(doc, settings), 0);
    return fns.DocOpen(*doc);
  };

  KemHandle doc = 0;
  EXPECT_EQ(open(dir + "other.tif", &doc), ERR_WRONG_FORMAT);
  // A declined open still leaves the document that NewWithSettings made, so it is freed before doc
  // is reused.
  EXPECT_EQ(fns.Free(doc), 0);
  ASSERT_EQ(open(dir + "gray.pgm", &doc), 0);
  EXPECT_EQ(fns.DocPageCount(doc), 1);
  KemHandle page = 0;
  ASSERT_EQ(fns.PageOpen(doc, &page, 1, MODE_READ), 0);
  uint32_t width = 0;
  EXPECT_EQ(KemtTagGetOneLong(KemtListFind(fns.PageTags(page), 256), &width), 0);
  EXPECT_EQ(width, 3u);
  char pixels[16] = {};
  EXPECT_EQ(fns.PageRead(page, pixels, 4), 4);
  // Four of the six bytes are gone, so a request for 16 gives the remaining 2. The zeroed buffer
  // then ends the string.
  EXPECT_EQ(fns.PageRead(page, pixels + 4, 16), 2);
  EXPECT_EQ(std::string(pixels), "abcdef");
  // The end of the data is -1 from the page, with the reason kept on the document.
  EXPECT_EQ(fns.PageRead(page, pixels, 16), -1);
  EXPECT_EQ(fns.Error(doc), ERR_END_OF_DATA);
  EXPECT_EQ(fns.PageClose(page), 0);
  EXPECT_EQ(fns.DocClose(doc), 0);
  EXPECT_EQ(fns.Free(doc), 0);
  EXPECT_EQ(KemtListDestroy(settings), 0);
  dlclose(loaded);
  std::filesystem::remove_all(dir);
}

}  // namespace
namespace {

// A copy of libkemtiffn.so.1 installed as the TIFF driver of a directory is
// not loaded as a second instance (whose handle tables would know none of
// the host's handles): the library already loaded serves, and documents open.
TEST(TiffDriverFile, ACopyOfTheLibraryIsServedByTheLoadedOne) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  Dl_info info{};
  // Asks the loader which file the running library came from, so the copy is made from that very
  // file.
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&KemIFEnvAdd), &info), 0);
  std::string copy = dir + "libkemtiffn.so.1";
  std::filesystem::copy_file(info.dli_fname, copy);
  WriteFile(dir + "TIFF.KMJ", "libkemtiffn.so.1\n");
  // The smallest document that opens here: an 8-byte header pointing at offset 8, then a directory
  // with zero entries (2 bytes) and no next directory (4 bytes), 14 in all.
  WriteFile(dir + "one.tif", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14));
  {
    // The inner scope frees the environment before the directory is removed.
    Env env;
    ASSERT_EQ(KemIFEnvAdd(env.handle, (dir + "TIFF").c_str()), 0);
    int32_t count = 0;
    ASSERT_EQ(KemIFEnvGetCount(env.handle, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the copy was loaded";
    KemImageFile file = 0;
    ASSERT_EQ(KemIFNew(&file, env.handle), 0);
    std::string name = dir + "one.tif";
    KemtTagSetData(KemtListFind(KemIFDocTags(file), FileNameTag), 0, KEMT_ASCII,
                   static_cast<uint32_t>(name.size() + 1), name.c_str());
    KemtTagSetOneLong(KemtListFind(KemIFDocTags(file), OpenModeTag), FILE_ACCESS_READ);
    EXPECT_EQ(KemIFDocOpen(file), 0);
    EXPECT_EQ(KemIFFree(file), 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
