// Every page of a document as this library opens it, entry by entry, in the
// form tiffdump prints (tiffdump_listing.h), so that the two can be compared
// entry for entry: each tag's number, type, count and value text, loaded
// values read through KemtTagGetData and values left in the file through
// KemTiffPageGetData. Orientation is shown as the file value again (the page
// value mapping of kemtiffn.h undone).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/libtiff_units.h"

namespace kemtest {

struct LibraryTag {
  uint32_t tag = 0, type = 0, count = 0, flags = 0;
  std::string value;       // as tiffdump prints it, up to the elements it prints
  int32_t readStatus = 0;  // the status of the value's read, 0 when it was read
};

struct LibraryPage {
  int32_t openStatus = 0;
  uint64_t directory = 0;        // PageOffsetsTag: where the page's directory lies
  int32_t entryCount = 0;        // PageEntryCountsTag: its entry count
  std::vector<LibraryTag> tags;  // the page's tag list, in list order
  RawUnits units;                // the data as KemTiffPageRead delivers it, when asked for
};

struct LibraryDoc {
  int32_t openStatus = 0;  // KemTiffDocOpen, or the page count's failure
  std::vector<LibraryPage> pages;
};

// The document at path opened read-only (it is never written), its pages in
// mode (MODE_READ, with or without MODE_RAW); withData: every page's data.
// loadLimit, when not negative, is set as LoadLimitTag: 0 leaves every value
// but the strip and tile arrays in the file.
LibraryDoc LibraryView(const std::string &path, uint32_t mode, bool withData,
                       int64_t loadLimit = -1);

// How many elements of a value of count elements tiffdump prints: all, or as
// many as fill 64 KiB.
uint32_t PrintedElements(uint32_t type, uint64_t count);

}  // namespace kemtest
