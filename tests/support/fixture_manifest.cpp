/*
 * Reads the tab-separated MANIFEST.tsv of a fixture directory into rows built from columns 0, 4, 5
 * and 7; a manifest that cannot be opened gives an empty list.
 */
#include "support/fixture_manifest.h"

#include <fstream>
#include <sstream>

namespace kemtest {

std::vector<FixtureRow> ReadFixtureManifest(const std::string &dir) {
  std::vector<FixtureRow> rows;
  std::ifstream in(dir + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, '\t');) fields.push_back(field);
    // Column 7 is read below, so shorter lines are passed over.
    if (fields.size() < 8) continue;
    rows.push_back({fields[0], fields[4] == "yes", fields[5], fields[7] == "yes"});
  }
  return rows;
}

}  // namespace kemtest
