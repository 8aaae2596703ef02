// The rows of the shared fixtures' MANIFEST.tsv (its README describes the
// columns), for tests that go through every fixture.
#pragma once

#include <string>
#include <vector>

namespace kemtest {

struct FixtureRow {
  std::string path;  // relative to the fixtures folder
  bool bigtiff = false;
  std::string pages;         // tiffinfo's page count, or "error"
  bool diagnostics = false;  // tiffinfo printed errors or warnings
};

// Empty when the manifest cannot be read.
std::vector<FixtureRow> ReadFixtureManifest(const std::string &dir);

}  // namespace kemtest
