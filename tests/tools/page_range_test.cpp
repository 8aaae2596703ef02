// Page lists as the tool reads them ("3", "2-5", "1,4,7-9", "5-"), tested
// on the tool's own parser: the pages in the order given, and a message
// naming the part that is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "kemtiff.h"
}

namespace {

struct RangeCase {
  const char *text;
  int32_t pageCount;
  std::vector<int32_t> pages;  // empty: refused
  const char *messagePart;     // for refusals
};

class PageRange : public ::testing::TestWithParam<RangeCase> {};

// A refusal must return -1, put the quoted part in the message and leave list.pages null, so the
// early return has nothing to free. "1,,2" is refused whole although its first part is a good
// page.
TEST_P(PageRange, ParsesOrRefusesNamingThePart) {
  const RangeCase &c = GetParam();
  PageList list{nullptr, 0};
  char error[160] = "";
  int result = ParsePageList(c.text, c.pageCount, &list, error, sizeof error);
  if (c.pages.empty()) {
    EXPECT_EQ(result, -1);
    EXPECT_NE(std::string(error).find(c.messagePart), std::string::npos) << error;
    EXPECT_EQ(list.pages, nullptr);
    return;
  }
  ASSERT_EQ(result, 0) << error;
  // Compared element by element, so order counts: "3,1" must give 3 then 1, not a sorted list.
  EXPECT_EQ(std::vector<int32_t>(list.pages, list.pages + list.count), c.pages);
  FreePageList(&list);
}

// Two kinds of refusal are told apart. A malformed part is quoted as written, so "5-2" gives
// "'5-2' is no page", while a well-formed number past the end is named as a page, so "2-9" with 5
// pages names page 9. An open range whose start lies past the end, "7-" of 5, is an error and not
// an empty list.
INSTANTIATE_TEST_SUITE_P(
    Lists, PageRange,
    ::testing::Values(RangeCase{"3", 5, {3}, ""}, RangeCase{"2-5", 5, {2, 3, 4, 5}, ""},
                      RangeCase{"1,4,7-9", 9, {1, 4, 7, 8, 9}, ""},
                      RangeCase{"5-", 7, {5, 6, 7}, ""}, RangeCase{"3,1", 3, {3, 1}, ""},
                      RangeCase{"2-2", 2, {2}, ""}, RangeCase{"0", 5, {}, "'0' is no page"},
                      RangeCase{"6", 5, {}, "page 6 does not exist (the document has 5 pages)"},
                      RangeCase{"2-9", 5, {}, "page 9 does not exist"},
                      RangeCase{"7-", 5, {}, "page 7 does not exist"},
                      RangeCase{"5-2", 5, {}, "'5-2' is no page"},
                      RangeCase{"1,,2", 5, {}, "'' is no page"},
                      RangeCase{"x", 5, {}, "'x' is no page"}, RangeCase{"1-2-3", 5, {}, "'1-2-3'"},
                      RangeCase{"-3", 5, {}, "'-3'"},
                      RangeCase{"99999999999", 5, {}, "'99999999999'"},
                      RangeCase{"1", 0, {}, "page 1 does not exist (the document has 0 pages)"}));

TEST(PageNumber, OneNumberWithinTheBound) {
  int32_t page = 0;
  EXPECT_EQ(ParsePageNumber("4", 4, &page), 0);
  EXPECT_EQ(page, 4);
  EXPECT_EQ(ParsePageNumber("5", 4, &page), -1);
  EXPECT_EQ(ParsePageNumber("5", -1, &page), 0);  // no upper bound
  // With no upper bound the int32_t range still applies: 2147483648 is one more than it holds. The
  // whole text must be digits, so a leading space or a trailing letter is refused.
  for (const char *bad : {"", "0", "-1", "1x", " 1", "2147483648"})
    EXPECT_EQ(ParsePageNumber(bad, -1, &page), -1) << bad;
}

}  // namespace
