// The image-file handle itself: its settings list, what it answers for
// handles that name nothing, and running out of memory while it is made.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imagefile/image_file_fixture.h"

namespace kemtest {
namespace {

using HandleTest = ImageFileTest;

TEST_F(HandleTest, NewHandleHoldsTheThirteenSettingsWithTheirDefaults) {
  KemImageFile file = NewFile();
  ASSERT_NE(file, 0u);
  KemtList settings = KemIFDocTags(file);
  struct Expected {
    uint32_t tag, type, value, flags;
  };
  // In tag-number order, as the list keeps them; every value but the file
  // name was set after the tag was made, so it carries TAG_CHANGED.
  const Expected expected[] = {
      {ByteOrderTag, KEMT_SHORT, 0x4949, TAG_CHANGED},
      {VersionTag, KEMT_SHORT, 42, TAG_CHANGED},
      {FormatIdTag, KEMT_LONG, 0x30000, TAG_CHANGED},
      {OpenModeTag, KEMT_LONG, 2, TAG_CHANGED},
      {2322, KEMT_LONG, 1024, TAG_CHANGED},
      {CreatorCodeTag, KEMT_LONG, 0x4B454D56, TAG_CHANGED},
      {BaseLocationTag, KEMT_LONG, 0, TAG_CHANGED},
      {2325, KEMT_LONG, 0, TAG_CHANGED},
      {2327, KEMT_LONG, 0, TAG_CHANGED},
      {EnvironmentTag, KEMT_LONG, envHandle_, TAG_CHANGED},
      {DriverChoiceTag, KEMT_LONG, 0, TAG_CHANGED},
      {FileNameTag, KEMT_ASCII, 0, 0},
      {5023, KEMT_LONG, 0, TAG_CHANGED},
  };
  ASSERT_EQ(KemtListSize(settings), 13);
  for (int i = 0; i < 13; ++i) {
    KemtTag tag = KemtListIndex(settings, i);
    uint32_t number = 0, type = 0, value = 0, flags = 0, count = 0;
    KemtTagGetTag(tag, &number);
    KemtTagGetType(tag, &type);
    KemtTagGetOneLong(tag, &value);
    KemtTagGetFlags(tag, &flags);
    KemtTagGetCount(tag, &count);
    SCOPED_TRACE("position " + std::to_string(i));
    EXPECT_EQ(number, expected[i].tag);
    EXPECT_EQ(type, expected[i].type);
    EXPECT_EQ(value, expected[i].value);
    EXPECT_EQ(flags, expected[i].flags);
    EXPECT_EQ(count, 1u);
  }
  // The handle holds its list: a host cannot destroy it, nor a tag in it.
  EXPECT_EQ(KemtListDestroy(settings), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemtListSize(settings), 13);
  EXPECT_EQ(Record(file)->driverIndex, -1);
  EXPECT_FALSE(Record(file)->documentOpen);
}

TEST_F(HandleTest, EachHandleHasItsOwnSettings) {
  KemImageFile first = NewFile();
  KemImageFile second = NewFile();
  EXPECT_NE(KemIFDocTags(first), KemIFDocTags(second));
  KemtTagSetData(KemtListFind(KemIFDocTags(first), FileNameTag), 0, KEMT_ASCII, 0, "a.tif");
  uint32_t count = 0;
  KemtTagGetCount(KemtListFind(KemIFDocTags(second), FileNameTag), &count);
  EXPECT_EQ(count, 1u);
}

TEST_F(HandleTest, NewWithoutMemoryReleasesEverything) {
  KemImageFile file = 0;
  int failures = RunUntilAllocationsSuffice([&] { return KemIFNew(&file, envHandle_); },
                                            [&](int32_t status) {
                                              if (status == 0) KemIFFree(file);
                                            });
  // The handle, its handle slot, the list and thirteen tags at least.
  EXPECT_GE(failures, 15);
}

TEST_F(HandleTest, NewWithoutOutPointerIsRefused) {
  EXPECT_EQ(KemIFNew(nullptr, envHandle_), ERR_OUT_OF_RANGE);
}

// A null or stale handle or page, for every function.
struct NullCase {
  const char *name;
  std::function<int32_t(KemHandle)> call;
  int32_t expected;
};

TEST_F(HandleTest, NullAndStaleHandlesNameNothing) {
  KemImageFile stale = 0;
  ASSERT_EQ(KemIFNew(&stale, envHandle_), 0);
  ASSERT_EQ(KemIFFree(stale), 0);
  IOFns fns{};
  int32_t flag = 0;
  char buffer[4];
  const NullCase cases[] = {
      {"Free", [](KemHandle h) { return KemIFFree(h); }, 0},
      {"Error", [](KemHandle h) { return KemIFError(h); }, ERR_BAD_HANDLE},
      {"SetIOFns", [&](KemHandle h) { return KemIFSetIOFns(h, &fns); }, ERR_BAD_HANDLE},
      {"GetIOFns", [&](KemHandle h) { return KemIFGetIOFns(h, &fns); }, ERR_BAD_HANDLE},
      {"DocOpen", [](KemHandle h) { return KemIFDocOpen(h); }, ERR_BAD_HANDLE},
      {"DocClose", [](KemHandle h) { return KemIFDocClose(h); }, ERR_BAD_HANDLE},
      {"DocTags", [](KemHandle h) { return int32_t(KemIFDocTags(h)); }, 0},
      {"DocPageCount", [](KemHandle h) { return KemIFDocPageCount(h); }, ERR_BAD_HANDLE},
      {"DocPageCheck", [&](KemHandle h) { return KemIFDocPageCheck(h, 1, &flag); },
       ERR_BAD_HANDLE},
      {"DocPageMove", [](KemHandle h) { return KemIFDocPageMove(h, 1, 1, 2); }, ERR_BAD_HANDLE},
      {"DocPageDelete", [](KemHandle h) { return KemIFDocPageDelete(h, 1, 1); }, ERR_BAD_HANDLE},
      {"PageOpen",
       [](KemHandle h) {
         KemImageFilePage page = 0;
         return KemIFPageOpen(h, &page, 1, MODE_READ);
       },
       ERR_BAD_HANDLE},
      {"PageClose", [](KemHandle h) { return KemIFPageClose(h); }, ERR_BAD_HANDLE},
      {"PageReset", [](KemHandle h) { return KemIFPageReset(h); }, ERR_BAD_HANDLE},
      {"PageTags", [](KemHandle h) { return int32_t(KemIFPageTags(h)); }, 0},
      {"PageRead", [&](KemHandle h) { return KemIFPageRead(h, buffer, 4); }, ERR_BAD_HANDLE},
      {"PageWrite", [&](KemHandle h) { return KemIFPageWrite(h, buffer, 4); }, ERR_BAD_HANDLE},
      {"PageGetData", [&](KemHandle h) { return KemIFPageGetData(h, 0, 0, KEMT_BYTE, 4, buffer); },
       ERR_BAD_HANDLE},
  };
  // A handle of another kind (the environment) answers as null does.
  for (KemHandle handle : {KemHandle(0), stale, KemHandle(envHandle_)}) {
    for (const NullCase &c : cases) {
      EXPECT_EQ(c.call(handle), c.expected) << c.name << " on " << handle;
    }
  }
  EXPECT_TRUE(FakeLog().empty());
}

} // namespace
} // namespace kemtest
