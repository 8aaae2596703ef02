// The shared fixtures' manifest and libtiff's raw view of a file (fixture_list.h).
#include "support/fixture_list.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#ifdef KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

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

#ifdef KEMTIFFN_HAVE_LIBTIFF
namespace {
void Quiet(const char *, const char *, va_list) {}
}  // namespace

bool LibtiffRawUnits(const std::string &path, std::vector<std::vector<std::string>> *pages) {
  TIFFErrorHandler oldError = TIFFSetErrorHandler(Quiet);
  TIFFErrorHandler oldWarning = TIFFSetWarningHandler(Quiet);
  pages->clear();
  // "c": single strips are not cut into pieces.
  TIFF *tif = TIFFOpen(path.c_str(), "rmc");
  if (tif != nullptr) {
    do {
      std::vector<std::string> units;
      bool tiled = TIFFIsTiled(tif);
      uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
      uint64_t *sizes = nullptr;
      TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes);
      for (uint32_t u = 0; u < count && sizes != nullptr; ++u) {
        std::string bytes(size_t(sizes[u]), '\0');
        tmsize_t got = tiled ? TIFFReadRawTile(tif, u, bytes.data(), tmsize_t(bytes.size()))
                             : TIFFReadRawStrip(tif, u, bytes.data(), tmsize_t(bytes.size()));
        bytes.resize(got > 0 ? size_t(got) : 0);
        units.push_back(bytes);
      }
      pages->push_back(units);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return tif != nullptr;
}
#else
bool LibtiffRawUnits(const std::string &, std::vector<std::vector<std::string>> *pages) {
  pages->clear();
  return false;
}
#endif

}  // namespace kemtest
