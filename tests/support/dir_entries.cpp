// Classic TIFF directory entries read from a file's bytes (dir_entries.h).
#include "support/dir_entries.h"

#include "support/tiff_builder.h"

namespace kemtest {

std::vector<DirEntry> DirEntries(const std::string &bytes, uint32_t offset, bool bigEndian) {
  std::vector<DirEntry> entries;
  // Summed in 64 bits, as an offset near 4 GiB would wrap in 32 and pass the check.
  if (uint64_t{offset} + 2 > bytes.size()) return entries;
  const uint16_t count = ReadU16(bytes, offset, bigEndian);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = offset + 2 + 12 * i;
    if (uint64_t{at} + 12 > bytes.size()) break;
    entries.push_back({at, ReadU16(bytes, at, bigEndian), ReadU16(bytes, at + 2, bigEndian),
                       ReadU32(bytes, at + 4, bigEndian), ReadU32(bytes, at + 8, bigEndian)});
  }
  return entries;
}

std::string DirEntryValue(const std::string &bytes, const DirEntry &entry) {
  // Bytes per element, indexed by type number: type 3 takes 2, so two elements fill the 4-byte
  // field and a third moves the value out to an offset.
  static constexpr uint8_t kSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  const bool known = entry.type < sizeof kSizes;
  const uint64_t size = uint64_t{known ? kSizes[entry.type] : 1u} * entry.count;
  if (known && size <= 4) return bytes.substr(entry.at + 8, size_t(size));
  // substr cuts a length that runs too far but throws when the start lies past the end.
  if (entry.value >= bytes.size()) return std::string();
  return bytes.substr(entry.value, size_t(size));
}

uint32_t DirLinkField(const std::string &bytes, uint32_t offset, bool bigEndian) {
  // With 3 entries at offset 8 this gives 8 + 2 + 36 = 46.
  return offset + 2 + 12 * uint32_t{ReadU16(bytes, offset, bigEndian)};
}

} // namespace kemtest
