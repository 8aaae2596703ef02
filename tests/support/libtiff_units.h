// The raw strips (or tiles) of every page as libtiff reads them
// (TIFFReadRawStrip / TIFFReadRawTile, strips not chopped), for comparing
// what a reader delivers with the bytes the file holds.
#pragma once

#include <string>
#include <vector>

struct tiff;  // libtiff's TIFF

namespace kemtest {

using RawUnits = std::vector<std::string>;  // the bytes of each strip or tile of a page

struct LibtiffPages {
  bool opened = false;     // libtiff opened the file (false also without libtiff)
  std::string firstError;  // the first error libtiff reported, empty when none
  std::vector<RawUnits> pages;
};

// Every page of the main chain; a unit that claims more than 64 MiB ends its
// page's units.
LibtiffPages LibtiffRawUnits(const std::string &path);

#if KEMTIFFN_HAVE_LIBTIFF
// The units of the directory libtiff has current, the same way, for tests
// that read more of each directory with their own TIFF handle.
RawUnits LibtiffPageUnits(::tiff *tif);
#endif

}  // namespace kemtest
