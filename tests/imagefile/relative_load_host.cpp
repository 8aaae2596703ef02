// A host that loads libkemtiffn.so by a relative path (dlopen of
// "./libkemtiffn.so.1" from the build directory), then changes its working
// directory to one holding a planted TIFF.KMJ and library: the environment
// still finds the library's own TIFF driver, and the planted one is never
// loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kemtiffn.h"

namespace {

template <typename Fn> Fn Entry(void *library, const char *name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

TEST(RelativeLoad, DriversBesideTheLibraryAreFoundAfterAChangeOfDirectory) {
  char pattern[] = "/tmp/kemtiffn-planted-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string planted = std::string(pattern) + "/";
  std::filesystem::copy_file(KEMTIFFN_TEST_DRIVERS_DIR "/decline.so", planted + "libplanted.so");
  FILE *driverFile = std::fopen((planted + "TIFF.KMJ").c_str(), "w");
  ASSERT_NE(driverFile, nullptr);
  std::fputs("libplanted.so\n", driverFile);
  std::fclose(driverFile);

  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(KEMTIFFN_LIBRARY_DIR), 0);
  void *library = dlopen("./libkemtiffn.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  ASSERT_EQ(chdir(planted.c_str()), 0);

  auto envNew = Entry<int32_t(KEMAPI *)(KemDriverEnv *)>(library, "KemIFEnvNew");
  auto envAdd = Entry<int32_t(KEMAPI *)(KemDriverEnv, const char *)>(library, "KemIFEnvAdd");
  auto envCount = Entry<int32_t(KEMAPI *)(KemDriverEnv, int32_t *)>(library, "KemIFEnvGetCount");
  auto envId = Entry<int32_t(KEMAPI *)(KemDriverEnv, int32_t, uint32_t *)>(library, "KemIFEnvGetID");
  auto envFree = Entry<int32_t(KEMAPI *)(KemDriverEnv)>(library, "KemIFEnvFree");
  ASSERT_TRUE(envNew && envAdd && envCount && envId && envFree);
  KemDriverEnv env = 0;
  ASSERT_EQ(envNew(&env), 0);
  EXPECT_EQ(envAdd(env, "TIFF"), 0);
  int32_t count = 0;
  EXPECT_EQ(envCount(env, &count), 0);
  ASSERT_EQ(count, 1);
  uint32_t id = 0;
  EXPECT_EQ(envId(env, 0, &id), 0);
  EXPECT_EQ(id, 55u);
  EXPECT_EQ(dlopen((planted + "libplanted.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the planted library was loaded";
  EXPECT_EQ(envFree(env), 0);
  ASSERT_EQ(chdir(previous), 0);
  std::filesystem::remove_all(planted);
}

}  // namespace
