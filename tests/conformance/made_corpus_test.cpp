// Files made at test time by tiffcp, ImageMagick and Pillow (made_corpus.h),
// in a temporary folder, through the same comparisons as the shared
// fixtures: every directory entry in MODE_RAW against tiffdump's listing,
// every strip and tile against libtiff. Named "made/<tool>/<file>" in the
// table of deliberate differences. A missing tool leaves its files out, with
// a message; with no tool at all the test is skipped.
#include "support/made_corpus.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/entry_conformance.h"
#include "support/temp_dir.h"
#include "support/tiff_snapshot.h"

namespace {

TEST(MadeCorpusConformance, EveryEntryAndEveryStripAgreesWithTheReferences) {
  if (kemtest::TiffdumpProgram().empty())
    GTEST_SKIP() << "tiffdump (libtiff-tools) is not installed: no entry reference";
  kemtest::TempDir dir;
  const kemtest::MadeCorpus corpus = kemtest::MakeCorpus(dir.path());
  for (const std::string &missing : corpus.missing) std::printf("not made: %s\n", missing.c_str());
  for (const std::string &failure : corpus.failures) ADD_FAILURE() << "not made: " << failure;
  if (corpus.files.empty()) GTEST_SKIP() << "no tool made a file (tiffcp, convert, Pillow)";
  kemtest::DifferenceTable table;
  ASSERT_TRUE(table.Load(kemtest::ConformanceDir() + "/deliberate_differences.tsv"));
  if (!kemtest::HaveLibtiff())
    std::printf("libtiff was not found for the tests: data not compared\n");
  kemtest::ConformanceTally tally;
  for (const std::string &file : corpus.files)
    kemtest::CheckFile(dir.File(file), "made/" + file, table, &tally);
  tally.Report("made corpus");
  EXPECT_TRUE(tally.Unexpected().empty()) << "differences not in the table: see the summary";
}

}  // namespace
