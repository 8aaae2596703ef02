// libtiff's tiffdump as a reference reader of directory entries: it prints
// every entry of every directory of the main chain as it lies in the file
// (number, type, count and value), interpreting nothing. TiffdumpListing runs
// it and parses what it prints; TiffdumpValueText prints a value the way it
// does, so that a value read another way can be compared with its listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kemtest {

struct DumpEntry {
  uint32_t tag = 0;
  uint32_t type = 0;
  uint64_t count = 0;
  std::string value;       // as printed between < and >, without a trailing " ..."
  bool truncated = false;  // tiffdump printed only the first 64 KiB of the value
};

struct DumpDirectory {
  uint64_t offset = 0;
  uint64_t next = 0;
  std::vector<DumpEntry> entries;
};

struct DumpListing {
  bool ran = false;  // tiffdump was found and printed a header
  std::vector<DumpDirectory> directories;
  std::vector<std::string> errors;  // the lines it wrote to standard error
};

// The path of tiffdump, or empty when libtiff-tools are missing.
std::string TiffdumpProgram();

// tiffdump's listing of path with every value printed in full (up to the 64
// KiB that tiffdump prints of a value at most).
DumpListing TiffdumpListing(const std::string &path);

// Bytes per element as tiffdump counts them (0 for type codes it does not know).
uint32_t TiffdumpTypeWidth(uint32_t type);

// The value text tiffdump prints for count elements of type at data, which
// holds them in host byte order (RATIONALs as numerator-denominator pairs).
std::string TiffdumpValueText(uint32_t type, uint32_t count, const void *data);

}  // namespace kemtest
