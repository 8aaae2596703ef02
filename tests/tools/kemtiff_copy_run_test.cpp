// copy into an existing document that fails leaves it byte for byte as it
// was, its size included: a document copied into itself whose last strip
// runs past the end of the file (the last page's copy must not read the
// bytes the copies before it appended), and a copy whose later source page
// cannot be copied.
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tools/tool_run.h"

namespace {

using tooltest::Describe;
using tooltest::RunTool;
using tooltest::ToolResult;

// Three gray pages, each directory before its strip; the last strip loses
// its last 20 bytes to the end of the file.
void WriteCut(const std::string &path) {
  kemtest::TiffBuilder b;
  b.DirectoryBeforeData();
  for (int p = 0; p < 3; ++p) b.AddPage().Gray8(16, 4);
  std::vector<uint8_t> bytes = b.Build();
  bytes.resize(bytes.size() - 20);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                               std::streamsize(bytes.size()));
}

struct FailCase {
  const char *name;
  std::vector<std::string> arguments;  // in dir: cut.tif, whole.tif (a four-page sample)
};

class CopyFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(CopyFails, TheDocumentStaysByteForByte) {
  kemtest::TempDir dir;
  WriteCut(dir.File("cut.tif"));
  tooltest::MakeSample(dir.File("whole.tif"), 4);
  std::vector<std::string> arguments = {"copy"};
  for (const std::string &a : GetParam().arguments) arguments.push_back(dir.File(a));
  const std::string destination = arguments.back();
  const std::string before = kemtest::ReadFileBytes(destination);
  ToolResult r = RunTool(arguments);
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  const std::string after = kemtest::ReadFileBytes(destination);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(after == before) << "the document changed";
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyFails,
                         ::testing::Values(FailCase{"IntoItself", {"cut.tif", "cut.tif"}},
                                           FailCase{"ABrokenLaterSource",
                                                    {"whole.tif", "cut.tif", "whole.tif"}}),
                         [](const ::testing::TestParamInfo<FailCase> &info) {
                           return info.param.name;
                         });

}  // namespace
