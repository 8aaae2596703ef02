// Shared by the old-style JPEG read tests: real JPEG streams made by cjpeg
// from a test image, a page's joined stream read back, and the check that it
// decodes (djpeg) to the pixels of the original, without a warning.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tiff/page_test_support.h"

namespace jpegtest {

inline bool HaveTool(const char *name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A test image with some structure, so that a wrong join shows in the pixels.
inline std::string MakePnm(uint32_t width, uint32_t height, bool color) {
  std::string pnm = std::string(color ? "P6" : "P5") + " " + std::to_string(width) + " " +
                    std::to_string(height) + " 255\n";
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      pnm.push_back(char((x * 7 + y * 3) ^ (y << 2)));
      if (color) {
        pnm.push_back(char(x * 3 + y * 11));
        pnm.push_back(char((x ^ y) * 5));
      }
    }
  return pnm;
}

// cjpeg with options over the test image, written to dir's "a.jpg"; its
// bytes, or empty when cjpeg failed.
inline std::string Cjpeg(const kemtest::TempDir &dir, uint32_t width, uint32_t height, bool color,
                         const std::string &options) {
  std::string pnm = MakePnm(width, height, color);
  if (!kemtest::WriteFileBytes(dir.File("in.pnm"), pnm.data(), pnm.size())) return "";
  std::string command =
      "cjpeg " + options + " -outfile " + dir.File("a.jpg") + " " + dir.File("in.pnm");
  if (std::system(command.c_str()) != 0) return "";
  return kemtest::ReadFileBytes(dir.File("a.jpg"));
}

// Page 1's stream read in large pieces; read again a byte at a time, it
// must be the same.
inline std::string JoinedStream(KemTiffDoc doc) {
  KemTiffPage page = 0;
  EXPECT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  std::string joined = pagetest::ReadStream(page, 1000);
  KemTiffPageReset(page);
  EXPECT_EQ(pagetest::ReadStream(page, 1), joined);
  EXPECT_EQ(KemTiffError(doc), ERR_END_OF_DATA);
  KemTiffPageClose(page);
  return joined;
}

// joined decodes to the pixels of dir's "a.jpg", and neither gives a warning.
inline void ExpectDecodesLikeTheOriginal(const kemtest::TempDir &dir, const std::string &joined) {
  ASSERT_TRUE(kemtest::WriteFileBytes(dir.File("b.jpg"), joined.data(), joined.size()));
  for (const char *name : {"a", "b"}) {
    std::string djpeg = "djpeg -pnm -outfile " + dir.File(std::string(name) + ".pnm") + " " +
                        dir.File(std::string(name) + ".jpg") + " 2>" + dir.File("err.txt");
    ASSERT_EQ(std::system(djpeg.c_str()), 0) << name;
    // libjpeg warns (and still decodes) when restart markers are out of place.
    EXPECT_EQ(kemtest::ReadFileBytes(dir.File("err.txt")), "") << name;
  }
  std::string expectedPixels = kemtest::ReadFileBytes(dir.File("a.pnm"));
  ASSERT_FALSE(expectedPixels.empty());
  EXPECT_TRUE(kemtest::ReadFileBytes(dir.File("b.pnm")) == expectedPixels);
}

}  // namespace jpegtest
