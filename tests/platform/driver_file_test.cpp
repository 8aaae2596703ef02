// Reading driver files: which line names the library, and what is refused.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "platform/directory_search.h" // NAME_MAX where limits.h has none
#include "platform/driver_library.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace kem {
namespace {

struct DriverFileCase {
  const char *name;
  std::string text;
  const char *library;  // null: names no library
};

// Blank lines and lines starting with # or ; are skipped, and blanks around a name are cut while
// inner ones stay. The NUL case passes its length of 9, because a string built from the bare
// literal would stop at the NUL.
const DriverFileCase kCases[] = {
    {"one_line", "libx.so\n", "libx.so"},
    {"no_final_newline", "libx.so", "libx.so"},
    {"comments_blanks_and_crlf", "# driver\r\n; more\r\n\r\n  \tlibx.so  \r\n", "libx.so"},
    {"first_name_wins", "liba.so\nlibb.so\n", "liba.so"},
    {"inner_blank_kept", "lib x.so\n", "lib x.so"},
    {"empty", "", nullptr},
    {"only_comments", "# a\n;b\n\n", nullptr},
    {"directory_refused", "sub/libx.so\n", nullptr},
    {"absolute_refused", "/usr/lib/libx.so\n", nullptr},
    {"dot_dot_refused", "..\n", nullptr},
    {"nul_refused", std::string("lib\0x.so\n", 9), nullptr},
    {"longer_than_a_name", std::string(NAME_MAX + 1, 'n') + "\n", nullptr},
};

class DriverFileText : public ::testing::TestWithParam<DriverFileCase> {};

TEST_P(DriverFileText, NamesTheLibrary) {
  const DriverFileCase &c = GetParam();
  // Room for NAME_MAX characters and the terminator, so the name in longer_than_a_name misses by
  // exactly one.
  char library[NAME_MAX + 1] = "unchanged";
  bool named = ParseDriverFile(c.text.data(), c.text.size(), library, sizeof library);
  EXPECT_EQ(named, c.library != nullptr);
  if (c.library != nullptr) {
    EXPECT_STREQ(library, c.library);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, DriverFileText, ::testing::ValuesIn(kCases), kemtest::CaseName());

TEST(JoinPath, RefusesWhatDoesNotFit) {
  char out[8];
  EXPECT_TRUE(JoinPath(out, sizeof out, "ab/", "cdef"));
  EXPECT_STREQ(out, "ab/cdef");
  // With its terminator, ab/cdef fills the 8 bytes exactly; one more letter does not fit. The
  // result is then an empty string, neither a cut path nor the one left from the call before.
  EXPECT_FALSE(JoinPath(out, sizeof out, "ab/", "cdefg"));
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace kem
