// The shared fixtures as tests use them: the classic TIFF files that libtiff's
// tiffinfo read without a word of complaint (MANIFEST.tsv's diagnostics
// columns), and what libtiff reads of a file's strips and tiles as stored.
#pragma once

#include <string>
#include <vector>

namespace kemtest {

// Paths relative to dir of the fixtures that tiffinfo read cleanly; BigTIFF
// files and unreadable ones are left out. Empty when dir has no manifest.
std::vector<std::string> CleanClassicFixtures(const std::string &dir);

// The raw bytes of every strip (or tile) of every directory of path, as
// libtiff's TIFFReadRawStrip/TIFFReadRawTile deliver them. False when libtiff
// cannot open the file or the tests were built without libtiff.
bool LibtiffRawUnits(const std::string &path, std::vector<std::vector<std::string>> *pages);

}  // namespace kemtest
