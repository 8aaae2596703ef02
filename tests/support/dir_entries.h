// The entries of a classic TIFF directory as they lie in a file's bytes, for
// tests that check what was written where.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kemtest {

struct DirEntry {
  uint32_t at; // file offset of the 12-byte entry
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value; // the 4-byte value field read as a LONG: an offset, or the value itself
};

// The entries of the directory at offset, in file order; the entry count is
// the 2 bytes at offset. Entries that run past the end of bytes are left out.
std::vector<DirEntry> DirEntries(const std::string &bytes, uint32_t offset, bool bigEndian = false);

// The bytes of an entry's value as the file stores them: the first bytes of
// its value field when the value fits there, else the bytes it points at
// (cut at the end of bytes). Types of unknown size count a byte per element.
std::string DirEntryValue(const std::string &bytes, const DirEntry &entry);

// The offset of the directory's next-directory field, right after its last
// entry.
uint32_t DirLinkField(const std::string &bytes, uint32_t offset, bool bigEndian = false);

} // namespace kemtest
