// The shared fixtures' manifest and libtiff's raw view of a file (fixture_list.h).
#include "support/fixture_list.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <utility>

#include "support/libtiff_units.h"

namespace kemtest {

std::vector<std::string> CleanClassicFixtures(const std::string &dir) {
  std::vector<std::string> paths;
  std::ifstream in(dir + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) fields.push_back(field);
    if (fields.size() < 9) continue;
    bool bigtiff = fields[4] == "yes", unreadable = fields[5] == "error";
    bool complaints = fields[7] != "no" || fields[8] != "0";
    if (!bigtiff && !unreadable && !complaints) paths.push_back(fields[0]);
  }
  return paths;
}

// The same reading as LibtiffRawUnits(path) of libtiff_units.h, in the shape
// the fixture tests hold it.
bool LibtiffRawUnits(const std::string &path, std::vector<std::vector<std::string>> *pages) {
  LibtiffPages read = LibtiffRawUnits(path);
  *pages = std::move(read.pages);
  return read.opened;
}

}  // namespace kemtest
