// The fixture of the image-file tests: an empty environment, fake drivers
// reset, and every image-file handle a test makes freed at its end before the
// leak check.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "imagefile/driver_env.h"
#include "imagefile/image_file.h"
#include "kemtiffn.h"
#include "support/fake_driver.h"
#include "support/leak_check.h"

namespace kemtest {

class ImageFileTest : public LeakCheckedTest {
protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    FakeReset();
    ASSERT_EQ(KemIFEnvNew(&envHandle_), 0);
    env_ = kem::DriverEnvFromHandle(envHandle_);
  }
  void TearDown() override {
    for (KemImageFile file : files_) KemIFFree(file);
    KemIFEnvFree(envHandle_);
    LeakCheckedTest::TearDown();
  }

  // A new handle on the environment, freed at the end of the test.
  KemImageFile NewFile() {
    KemImageFile file = 0;
    EXPECT_EQ(KemIFNew(&file, envHandle_), 0);
    files_.push_back(file);
    return file;
  }
  // A handle with a document opened by whichever driver accepts it.
  KemImageFile OpenFile() {
    KemImageFile file = NewFile();
    EXPECT_EQ(KemIFDocOpen(file), 0);
    return file;
  }
  kem::ImageFileHandle *Record(KemImageFile file) { return kem::ImageFileFromHandle(file); }

  KemDriverEnv envHandle_ = 0;
  kem::DriverEnv *env_ = nullptr;

private:
  std::vector<KemImageFile> files_;
};

} // namespace kemtest
