// Every page of every classic TIFF of the shared fixtures, opened in
// MODE_RAW, against two references: tiffdump's listing of each directory
// entry (number, type, count and value, loaded or left in the file) and
// libtiff's raw strips and tiles. Differences must be in the table of
// deliberate ones (deliberate_differences.tsv, docs/conformance.md).
// BigTIFF files are left out: this library declines them by design.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/entry_conformance.h"
#include "support/fixture_manifest.h"
#include "support/temp_dir.h"
#include "support/tiff_snapshot.h"

namespace {

TEST(FixtureConformance, EveryEntryAndEveryStripAgreesWithTheReferences) {
  const std::string dir = kemtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "the shared fixtures folder is absent";
  if (kemtest::TiffdumpProgram().empty())
    GTEST_SKIP() << "tiffdump (libtiff-tools) is not installed: no entry reference";
  kemtest::DifferenceTable table;
  ASSERT_TRUE(table.Load(kemtest::ConformanceDir() + "/deliberate_differences.tsv"));
  if (!kemtest::HaveLibtiff())
    std::printf("libtiff was not found for the tests: data not compared\n");
  kemtest::ConformanceTally tally;
  for (const kemtest::FixtureRow &row : kemtest::ReadFixtureManifest(dir))
    if (!row.bigtiff) kemtest::CheckFile(dir + "/" + row.path, row.path, table, &tally);
  tally.Report("fixtures");
  EXPECT_TRUE(tally.Unexpected().empty()) << "differences not in the table: see the summary";
}

}  // namespace
