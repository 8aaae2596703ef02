/*
 * Checks the driver environment from both sides: through the public calls that make and free its
 * handle, and through the record behind it, where entries are appended and looked up by position.
 */
#include "imagefile/driver_env.h"

#include <gtest/gtest.h>

#include "kemtiffn.h"
#include "support/leak_check.h"

namespace kem {
namespace {

TEST(DriverEnv, NewEnvironmentIsEmptyAndFreeReleasesEntries) {
  KemDriverEnv handle = 0;
  ASSERT_EQ(KemIFEnvNew(&handle), 0);
  DriverEnv *env = DriverEnvFromHandle(handle);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->count, 0);
  EXPECT_EQ(env->primaryHint, -1);
  EXPECT_EQ(env->secondaryHint, -1);
  EXPECT_EQ(DriverEnvEntryAt(env, 0), nullptr);

  DriverEntry *first = nullptr;
  DriverEntry *second = nullptr;
  ASSERT_EQ(DriverEnvAppend(env, &first), 0);
  ASSERT_EQ(DriverEnvAppend(env, &second), 0);
  // The first entry keeps its address after the second append. Positions count from 0, so with two
  // entries both 2 and -1 give null.
  EXPECT_EQ(DriverEnvEntryAt(env, 0), first);
  EXPECT_EQ(DriverEnvEntryAt(env, 1), second);
  EXPECT_EQ(DriverEnvEntryAt(env, 2), nullptr);
  EXPECT_EQ(DriverEnvEntryAt(env, -1), nullptr);

  EXPECT_EQ(KemIFEnvFree(handle), 0);
  // From here on env, first and second must not be used.
  EXPECT_EQ(DriverEnvFromHandle(handle), nullptr);
}

TEST(DriverEnv, NewFailsCleanlyWithoutMemory) {
  KemDriverEnv handle = 0;
  kemtest::RunUntilAllocationsSuffice([&] { return KemIFEnvNew(&handle); },
                                      [&](int32_t status) {
                                        if (status == 0) KemIFEnvFree(handle);
                                      });
}

}  // namespace
}  // namespace kem
