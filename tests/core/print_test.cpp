// KemtPrint: the lines, byte for byte, captured through the print sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kemtiffn.h"
#include "support/case_name.h"
#include "support/leak_check.h"

namespace {

using Lines = std::vector<std::string>;

// Captures what KemtPrint emits and compares it with the expected text line by line. The fixture
// installs Collect as the print sink with its own lines_ as the context, so each printed line is
// copied to the end of that vector. Print empties the vector, prints one object and returns the
// lines of that call alone. The sink must be set before printing and taken away before the fixture
// ends, because the context points into the fixture.
void KEMAPI Collect(const char *line, void *context) {
  static_cast<Lines *>(context)->push_back(line);
}

class PrintTest : public kemtest::LeakCheckedTest {
protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    KemtSetPrintSink(Collect, &lines_);
  }
  void TearDown() override {
    // Done before the base class finishes, so no later print can reach lines_ once the fixture is
    // gone.
    KemtSetPrintSink(nullptr, nullptr);
    LeakCheckedTest::TearDown();
  }
  Lines Print(KemtObject object, int32_t depth) {
    lines_.clear();
    // Status 0 is expected even when nothing is printed, as with handle 0 or a depth past the
    // limit; those cases show only as an empty result.
    EXPECT_EQ(KemtPrint(object, depth), 0);
    return lines_;
  }
  Lines lines_;
};

TEST_F(PrintTest, ListOfOneLongTag) {
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  KemtTag tag = KemtTagNew(256, KEMT_LONG, TAG_WRITE);
  uint32_t values[2] = {2544, 0};
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_LONG, 2, values), 0);
  ASSERT_EQ(KemtListInsert(list, tag), 0);
  // The listed tag is printed one level deeper, but its TAG line has no indent; only the lines
  // after it get the tab. Flags 0x5 is TAG_WRITE (1) plus TAG_CHANGED (4), the latter set by
  // storing the values.
  const Lines expected = {"LIST\tCount= 1 tags\n", "TAG\tTag= 0x100\n", "\tType= LONG\n",
                          "\tFlags= 0x5\n",        "\tCount= 2\n",      "\tVal= 2544,0\n"};
  EXPECT_EQ(Print(list, 0), expected);
  // A negative depth prints as depth 0; past depth 10 nothing is printed.
  EXPECT_EQ(Print(list, -3), expected);
  EXPECT_EQ(Print(list, 11), Lines{});
  EXPECT_EQ(Print(0, 0), Lines{});
  KemtListDestroy(list);
}

// The Val line (and Type line) of a tag printed at depth 1, by value.
struct ValueCase {
  const char *name;
  uint32_t type;
  // The type the values are handed over in. Where it differs from type, storing them converts, as
  // when LONG values fill a BYTE tag.
  uint32_t givenType;
  std::vector<uint32_t> longs; // given as LONG (or RATIONAL pairs) unless ASCII
  const char *text;            // given as ASCII when set
  uint32_t flags;
  std::string typeLine;
  std::string valLine;
};

class PrintValueTest : public PrintTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(PrintValueTest, PrintsTheValueLine) {
  const ValueCase &c = GetParam();
  KemtTag tag = KemtTagNew(0x111, c.type, 0);
  if (c.text != nullptr) {
    ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_ASCII, 0, c.text), 0);
  } else if (!c.longs.empty()) {
    // A RATIONAL element takes two numbers, so {300, 1, 7, 2} is a count of 2.
    uint32_t n = uint32_t(c.longs.size()) / (c.givenType == KEMT_RATIONAL ? 2 : 1);
    ASSERT_EQ(KemtTagSetData(tag, 0, c.givenType, n, c.longs.data()), 0);
  }
  // For a deferred tag the stored number is printed as a file offset, not as a value, which is why
  // 4096 turns up in the expected text.
  if (c.flags != 0) {
    KemtTagSetFlags(tag, c.flags);
    KemtTagSetOneLong(tag, 4096);
  }
  Lines lines = Print(tag, 1);
  // TAG, Type, Flags, Count and Val. The Flags and Count lines are not compared, since they vary
  // with how the value was stored.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "TAG\tTag= 0x111\n");
  EXPECT_EQ(lines[1], c.typeLine);
  EXPECT_EQ(lines[4], c.valLine);
  KemtTagFree(tag);
}

// LONG is printed signed, so 0xFFFFFFFF becomes -1, whereas BYTE and SHORT stay unsigned. The same
// number stored into SLONG8 prints as 4294967295, because it is widened from an unsigned LONG.
// Three elements of type 0 print as three empty texts with two commas between them.
INSTANTIATE_TEST_SUITE_P(
    Table, PrintValueTest,
    ::testing::Values(
        ValueCase{"ByteUnsigned", KEMT_BYTE, KEMT_LONG, {255, 200}, nullptr, 0, "\tType= BYTE\n",
                  "\tVal= 255,200\n"},
        ValueCase{"ShortUnsigned", KEMT_SHORT, KEMT_LONG, {40000, 65535}, nullptr, 0,
                  "\tType= SHORT\n", "\tVal= 40000,65535\n"},
        ValueCase{"LongSigned", KEMT_LONG, KEMT_LONG, {0xFFFFFFFFu, 0x80000000u}, nullptr, 0,
                  "\tType= LONG\n", "\tVal= -1,-2147483648\n"},
        ValueCase{"Rational", KEMT_RATIONAL, KEMT_RATIONAL, {300, 1, 7, 2}, nullptr, 0,
                  "\tType= RATIONAL\n", "\tVal= 300/1,7/2\n"},
        ValueCase{"Ascii", KEMT_ASCII, KEMT_ASCII, {}, "Scanner", 0, "\tType= ASCII\n",
                  "\tVal= Scanner\n"},
        ValueCase{"AsciiWithoutBlock", KEMT_ASCII, KEMT_ASCII, {}, nullptr, 0,
                  "\tType= ASCII\n", "\tVal= No String!!\n"},
        ValueCase{"NotUsedHasEmptyTexts", KEMT_NOTUSED, KEMT_LONG, {1, 2, 3}, nullptr, 0,
                  "\tType= not used\n", "\tVal= ,,\n"},
        ValueCase{"Long8Unsigned", KEMT_LONG8, KEMT_LONG, {0xFFFFFFFFu, 7}, nullptr, 0,
                  "\tType= LONG8\n", "\tVal= 4294967295,7\n"},
        ValueCase{"SignedLong8", KEMT_SLONG8, KEMT_LONG, {0xFFFFFFFFu}, nullptr, 0,
                  "\tType= SLONG8\n", "\tVal= 4294967295\n"},
        ValueCase{"Ifd8", KEMT_IFD8, KEMT_LONG, {16, 4096}, nullptr, 0, "\tType= IFD8\n",
                  "\tVal= 16,4096\n"},
        ValueCase{"CodeAboveSixPrintsItsNumber", 9, KEMT_LONG, {1, 2, 3}, nullptr, 0,
                  "\tType= 9\n", "\tVal= \n"},
        ValueCase{"DeferredPrintsTheOffset", KEMT_LONG, KEMT_LONG, {}, nullptr, TAG_DEFERRED,
                  "\tType= LONG\n", "\tVal= (in file at offset 4096)\n"}),
    kemtest::CaseName());

TEST_F(PrintTest, NestedObjectsIndentOneLevelDeeper) {
  KemtTag inner = KemtTagNew(2, KEMT_SHORT, 0);
  KemtList list = 0;
  ASSERT_EQ(KemtListCreate(&list), 0);
  KemtTag outer = KemtTagNew(1, KEMT_TAGORLIST, 0);
  // The 0 in the middle names nothing. It counts towards Count= 3 but prints no line.
  uint32_t named[3] = {inner, 0, list};
  ASSERT_EQ(KemtTagSetData(outer, 0, KEMT_TAGORLIST, 3, named), 0);
  // A TAGORLIST tag has no Val line; the objects it names follow in its place. A nested LIST line
  // is indented, unlike a nested TAG line.
  const Lines expected = {
      "TAG\tTag= 0x1\n", "Type= TAGORLIST\n", "Flags= 0x4\n",   "Count= 3\n",
      "TAG\tTag= 0x2\n", "\tType= SHORT\n",   "\tFlags= 0x0\n", "\tCount= 1\n",
      "\tVal= 0\n",      "\tLIST\tCount= 0 tags\n"};
  EXPECT_EQ(Print(outer, 0), expected);
  // Releases only the outer tag, so the tag and the list it named are freed on their own.
  KemtTagFree(outer);
  KemtTagFree(inner);
  KemtListDestroy(list);
}

TEST_F(PrintTest, LongLinesArePrintedWhole) {
  KemtTag text = KemtTagNew(270, KEMT_ASCII, 0);
  std::string description(5000, 'd');
  ASSERT_EQ(KemtTagSetData(text, 0, KEMT_ASCII, 0, description.c_str()), 0);
  EXPECT_EQ(Print(text, 0).back(), "Val= " + description + "\n");

  KemtTag offsets = KemtTagNew(273, KEMT_LONG, 0);
  std::vector<uint32_t> values(2000, 123456789);
  ASSERT_EQ(KemtTagSetData(offsets, 0, KEMT_LONG, 2000, values.data()), 0);
  // The whole line has 5 + 2000 * 9 + 1999 = 20004 characters before the line end.
  std::string expected = "Val= 123456789";
  for (int i = 1; i < 2000; ++i) expected += ",123456789";
  EXPECT_EQ(Print(offsets, 0).back(), expected + "\n");

  // Without memory for the long line it is cut, but still one whole line.
  kem::testing::FailAllocationsAfter(0);
  Lines cut = Print(offsets, 0);
  // Switched off before the checks, because a failed ASSERT leaves the test at once and
  // allocations would go on failing.
  kem::testing::AllocationFailuresOff();
  ASSERT_EQ(cut.size(), 5u);
  EXPECT_LT(cut.back().size(), expected.size());
  // "Val= " and the first nine-digit number make 14 characters, so the cut line still begins with
  // a complete value.
  EXPECT_EQ(cut.back().substr(0, 14), "Val= 123456789");
  EXPECT_EQ(cut.back().back(), '\n');
  KemtTagFree(text);
  KemtTagFree(offsets);
}

TEST_F(PrintTest, NullSinkRestoresStandardError) {
  KemtTag tag = KemtTagNew(256, KEMT_LONG, 0);
  // Replaces the sink set by the fixture; lines_ must then stay empty, as checked at the end.
  KemtSetPrintSink(nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  KemtPrint(tag, 0);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "TAG\tTag= 0x100\nType= LONG\nFlags= 0x0\nCount= 1\nVal= 0\n");
  EXPECT_TRUE(lines_.empty());
  KemtTagFree(tag);
}

} // namespace
