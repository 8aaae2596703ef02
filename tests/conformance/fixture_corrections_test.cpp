// What page open changes without MODE_RAW, file by file: every tag the
// corrections add, change or remove on every page of every classic fixture,
// against the list committed in expected_corrections.txt, so that a change
// in them shows up in review. After a deliberate change of the corrections,
// regenerate the list and commit it with the change:
//   KEMTIFFN_UPDATE_EXPECTED=1 build/tests/conformance_fixture_corrections_test
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kemtiffn.h"
#include "support/entry_conformance.h"
#include "support/fixture_manifest.h"
#include "support/temp_dir.h"

namespace {

using kemtest::LibraryPage;
using kemtest::LibraryTag;

// "SHORT 1": the type and count.
std::string Shape(const LibraryTag &t) {
  // The type code is the index: type 3 with count 1 gives "SHORT 1", while a code from 6 up is
  // printed as a number, so type 12 with count 1 gives "type 12 1".
  static const char *const kTypes[] = {"NOTYPE", "BYTE", "ASCII", "SHORT", "LONG", "RATIONAL"};
  return (t.type < 6 ? kTypes[t.type] : "type " + std::to_string(t.type)) + " " +
         std::to_string(t.count);
}

// A changed value: whole when short, else its first differing element.
std::string ValueChange(const std::string &before, const std::string &after) {
  // Both values must fit in 40 characters; one long value is enough to switch to the search by
  // element.
  if (before.size() <= 40 && after.size() <= 40) return "<" + before + "> became <" + after + ">";
  std::stringstream a(before), b(after);
  std::string x, y;
  // Elements are words separated by white space, counted from 0. Where the long values start "8 8
  // 8" and "8 9 8", the result is "element 1 8 became 9"; a value that ends first shows "-".
  for (size_t k = 0;; ++k) {
    // Both streams are read on every pass to stay in step. A failed read can leave the former word
    // in x or y, so the flags are tested before the words are used.
    const bool moreA = bool(a >> x), moreB = bool(b >> y);
    if (!moreA && !moreB) return "same elements";
    if (!moreA || !moreB || x != y)
      return "element " + std::to_string(k) + " " + (moreA ? x : "-") + " became " +
             (moreB ? y : "-");
  }
}

// Merges two tag lists in one pass, which relies on both being in ascending tag order; out of
// order, one tag could be reported as both removed and added.
std::vector<std::string> PageCorrections(const LibraryPage &raw, const LibraryPage &corrected) {
  std::vector<std::string> changes;
  if (raw.openStatus != corrected.openStatus)
    changes.push_back("page open " + std::to_string(raw.openStatus) + " in MODE_RAW, " +
                      std::to_string(corrected.openStatus) + " corrected");
  // Tags are compared only when both opens succeeded. Two opens that fail with the same status
  // yield no change at all.
  if (raw.openStatus != 0 || corrected.openStatus != 0) return changes;
  size_t r = 0, c = 0;
  while (r < raw.tags.size() || c < corrected.tags.size()) {
    const LibraryTag *a = r < raw.tags.size() ? &raw.tags[r] : nullptr;
    const LibraryTag *b = c < corrected.tags.size() ? &corrected.tags[c] : nullptr;
    // The loop condition ensures that a is not null when b is. With raw tags 256, 259 and
    // corrected tags 256, 258, 259, the second pass finds 258 below 259 and takes the "added"
    // branch, leaving 259 to be paired next.
    if (b == nullptr || (a != nullptr && a->tag < b->tag)) {
      changes.push_back("removed " + std::to_string(a->tag));
      ++r;
    } else if (a == nullptr || b->tag < a->tag) {
      changes.push_back(
          "added " + std::to_string(b->tag) + " " + Shape(*b) + " <" + b->value + ">" +
          (b->flags == 0 ? ", never written" : ", flags " + std::to_string(b->flags)));
      ++c;
    } else {
      // A difference in flags alone is enough for a line, which then shows the same short value on
      // both sides of "became".
      if (Shape(*a) != Shape(*b) || a->value != b->value || a->flags != b->flags)
        changes.push_back("changed " + std::to_string(a->tag) + " " + Shape(*a) +
                          (Shape(*a) != Shape(*b) ? " to " + Shape(*b) : "") + ": " +
                          ValueChange(a->value, b->value) +
                          (a->flags != b->flags ? ", flags " + std::to_string(b->flags) : ""));
      ++r, ++c;
    }
  }
  return changes;
}

// Lines "file <TAB> pages <TAB> change"; runs of pages with the same
// changes share their lines.
std::string FileCorrections(const std::string &path, const std::string &name) {
  const kemtest::LibraryDoc raw = kemtest::LibraryView(path, MODE_READ | MODE_RAW, false);
  const kemtest::LibraryDoc corrected = kemtest::LibraryView(path, MODE_READ, false);
  std::string lines;
  // Pages are paired by index, so a file whose page counts differ, or that does not open raw,
  // contributes no lines.
  if (raw.openStatus != 0 || raw.pages.size() != corrected.pages.size()) return lines;
  size_t first = 0;
  std::vector<std::string> run;
  // Writes the run for pages first up to, but not including, end, both counted from 0. With first
  // 2 and end 5 the text is "3-5"; with end 3 it is "3". An empty run writes nothing.
  auto flush = [&](size_t end) {
    const std::string pages = end - first == 1
                                  ? std::to_string(first + 1)
                                  : std::to_string(first + 1) + "-" + std::to_string(end);
    for (const std::string &change : run) lines += name + "\t" + pages + "\t" + change + "\n";
  };
  for (size_t p = 0; p < raw.pages.size(); ++p) {
    std::vector<std::string> changes = PageCorrections(raw.pages[p], corrected.pages[p]);
    // The old run must be written before first moves, as flush reads it. Page 0 is exempt because
    // no run exists yet.
    if (p > 0 && changes != run) flush(p), first = p;
    run = changes;
  }
  // The loop writes a run only when the next one starts, so the last is still pending here.
  flush(raw.pages.size());
  return lines;
}

TEST(FixtureCorrections, EveryCorrectionIsTheCommittedOne) {
  const std::string dir = kemtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "the shared fixtures folder is absent";
  std::string actual =
      "# The corrections page open makes without MODE_RAW to the shared fixtures\n"
      "# (tests/conformance/fixture_corrections_test.cpp regenerates this list).\n"
      "# file <TAB> pages <TAB> change (tag number, type and count; values as tiffdump prints "
      "them)\n";
  for (const kemtest::FixtureRow &row : kemtest::ReadFixtureManifest(dir))
    if (!row.bigtiff) actual += FileCorrections(dir + "/" + row.path, row.path);
  const std::string expectedPath = kemtest::ConformanceDir() + "/expected_corrections.txt";
  // Any value starting with 1 rewrites the list and returns before the comparison.
  if (const char *update = std::getenv("KEMTIFFN_UPDATE_EXPECTED"); update && *update == '1') {
    ASSERT_TRUE(kemtest::WriteFileBytes(expectedPath, actual.data(), actual.size()));
    std::printf("wrote %s\n", expectedPath.c_str());
    return;
  }
  const std::string expected = kemtest::ReadFileBytes(expectedPath);
  ASSERT_FALSE(expected.empty()) << expectedPath << " is missing";
  if (expected == actual) return;
  std::stringstream a(actual), e(expected);
  std::vector<std::string> got, want;
  for (std::string line; std::getline(a, line);) got.push_back(line);
  for (std::string line; std::getline(e, line);) want.push_back(line);
  std::string report;
  // Lines are matched by content, not position, so a page range that grows from 1-3 to 1-4 shows
  // as one line gone and one new.
  for (const std::string &line : want)
    if (std::find(got.begin(), got.end(), line) == got.end()) report += "  gone: " + line + "\n";
  for (const std::string &line : got)
    if (std::find(want.begin(), want.end(), line) == want.end()) report += "  new:  " + line + "\n";
  ADD_FAILURE() << "the corrections differ from " << expectedPath
                << " (regenerate with KEMTIFFN_UPDATE_EXPECTED=1 when the change is meant):\n"
                << report;
}

}  // namespace
