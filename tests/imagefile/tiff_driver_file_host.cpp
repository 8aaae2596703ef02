// A host that links libkemtiffn.so and knows only the public header finds
// the library's own TIFF driver through the TIFF.KMJ beside the library.
#include <gtest/gtest.h>

#include <cstring>

#include "kemtiffn.h"

namespace {

struct Env {
  KemDriverEnv handle = 0;
  Env() { EXPECT_EQ(KemIFEnvNew(&handle), 0); }
  ~Env() { EXPECT_EQ(KemIFEnvFree(handle), 0); }
};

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
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(KemIFEnvGetName(env.handle, 0, name), 0);
  EXPECT_EQ(std::memcmp(name, "TIFF (*.TIF)\0*.tif\0Plexus TIFF (*.TIF)\0*.tif\0\0", 46), 0);

  // Adding it again finds the same driver id and keeps one entry.
  ASSERT_EQ(KemIFEnvAdd(env.handle, GetParam()), 0);
  ASSERT_EQ(KemIFEnvGetCount(env.handle, &count), 0);
  EXPECT_EQ(count, 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, TiffDriverFile, ::testing::Values("TIFF", "tiff", "*", "TIFF.KMJ"));

}  // namespace
