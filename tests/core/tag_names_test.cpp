// KemtTagName against the tag enum of the public header: every constant
// there is named by the export as the constant's name without "Tag", so the
// two lists cannot drift apart; and numbers without a name give null.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "kemtiffn.h"

namespace {

// The "NameTag = number" lines of the header's TIFF tag enum, which starts
// at its first constant and ends with the enum.
std::vector<std::pair<std::string, uint32_t>> HeaderTagConstants() {
  std::string header = std::string(__FILE__);
  header = header.substr(0, header.rfind("/tests/")) + "/include/kemtiffn.h";
  std::ifstream in(header);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  size_t start = all.find("NewSubfileTypeTag");
  size_t end = all.find("};", start);
  std::vector<std::pair<std::string, uint32_t>> constants;
  if (start == std::string::npos || end == std::string::npos) return constants;
  const std::string body = all.substr(start, end - start);
  std::regex line(R"((\w+)Tag = (\d+))");
  for (std::sregex_iterator it(body.begin(), body.end(), line), last; it != last; ++it)
    constants.emplace_back((*it)[1].str(), uint32_t(std::stoul((*it)[2].str())));
  return constants;
}

TEST(TagNames, EveryHeaderConstantIsNamedAsItIsCalled) {
  auto constants = HeaderTagConstants();
  ASSERT_GT(constants.size(), 80u);
  for (const auto &[name, number] : constants) {
    const char *named = KemtTagName(number);
    ASSERT_NE(named, nullptr) << number;
    EXPECT_EQ(std::string(named), name) << number;
  }
  // A few by their constants, as a host writes them.
  EXPECT_STREQ(KemtTagName(ImageWidthTag), "ImageWidth");
  EXPECT_STREQ(KemtTagName(StripOffsetsTag), "StripOffsets");
  EXPECT_STREQ(KemtTagName(JPEGInterchangeFormatTag), "JPEGInterchangeFormat");
  EXPECT_STREQ(KemtTagName(ICCProfileTag), "ICCProfile");
  EXPECT_STREQ(KemtTagName(ExifIFDTag), "ExifIFD");
  EXPECT_EQ(GPSIFDTag, 34853);
  EXPECT_EQ(XMLPacketTag, 700);
}

// The facts table names exactly the header's constants: a tag added to one
// and not the other is caught here.
TEST(TagNames, TheFactsTableHoldsExactlyTheHeaderConstants) {
  std::set<uint32_t> header, table;
  for (const auto &constant : HeaderTagConstants()) header.insert(constant.second);
  KemtTagFacts facts{};
  for (uint32_t index = 0; KemtTagInfoAt(index, &facts) == 0; ++index) table.insert(facts.tag);
  EXPECT_EQ(header, table);
}

TEST(TagNames, NumbersWithoutANameGiveNull) {
  for (uint32_t number : {0u, 253u, 260u, 1792u, 2306u, 4104u, 65535u, 65536u, 0xFFFFFFFFu}) {
    EXPECT_EQ(KemtTagName(number), nullptr) << number;
  }
}

}  // namespace
