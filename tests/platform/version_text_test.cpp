/*
 * Checks the three version texts twice: as KemtVersionText returns them, and as the bytes of a
 * note linked into this test's own executable.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kemtiffn.h"

namespace {

TEST(VersionText, TheThreeTextsAndNothingElse) {
  EXPECT_STREQ(KemtVersionText(0), "Image File I/O Library");
  EXPECT_STREQ(KemtVersionText(1), "KEMTIFF");
  EXPECT_STREQ(KemtVersionText(2), "1.162");
  EXPECT_EQ(KemtVersionText(3), nullptr);
  EXPECT_EQ(KemtVersionText(0xFFFFFFFFu), nullptr);
}

// The texts travel in the linked file as a note: owner "KEMSOFT", type 2.
TEST(VersionText, StoredInTheFileAsANote) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  ASSERT_TRUE(in) << "cannot read this test's own file";
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The literal is split before 1.162 because \01 would be read as one octal escape. sizeof counts
  // the closing zero too: 23 + 8 + 6 = 37 bytes.
  const char texts[] = "Image File I/O Library\0KEMTIFF\0" "1.162";
  std::string expected("KEMSOFT\0", 8);
  expected.append(texts, sizeof texts);
  size_t at = file.find(expected);
  ASSERT_NE(at, std::string::npos) << "no version-text note in the file";
  // The note's three 4-byte header words lie right before the owner name.
  ASSERT_GE(at, 12u);
  uint32_t header[3];
  file.copy(reinterpret_cast<char *>(header), 12, at - 12);
  EXPECT_EQ(header[0], 8u);
  EXPECT_EQ(header[1], 40u); // 37 bytes of texts, padded to four
  EXPECT_EQ(header[2], KEM_VERSION_TEXTS_NOTE_TYPE);
}

} // namespace
