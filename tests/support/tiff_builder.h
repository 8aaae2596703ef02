// A small builder of TIFF file bytes for tests, in either byte order.
//
//   kemtest::TiffBuilder b(/*bigEndian=*/false);
//   auto &p = b.AddPage();                       // page 1
//   p.Long(256, {16}).Long(257, {2}).Short(258, {8});
//   p.Strip({1, 2, 3, 4});                       // StripOffsets/StripByteCounts filled in
//   b.AddPage().Short(256, {1}).Strip({9});      // page 2
//   std::vector<uint8_t> bytes = b.Build();
//   b.WriteTo(dir.File("a.tif"));
//
// Layout of Build(): the 8-byte header; then for each page in order its strip
// data, then its directory, then the directory's out-of-line values (or, with
// DirectoryBeforeData, the directory and values before the strips). Every
// directory, value and strip starts at an even offset. Entries are written in
// ascending tag order whatever order they were added in.
//
// Chain control: by default the header points to page 1 and each page to the
// next, the last to 0. Link(from, to) makes page `from`'s next field point to
// page `to` (1-based; 0 = end of chain, from 0 = the header), which builds
// cycles and unusual orders; NextRaw(from, value) stores any raw 32-bit value
// (out-of-range offsets, offsets into the header). Unlinked(page) keeps a page
// in the file but out of every default link. After Build(), DirOffset(p) and
// LinkFieldOffset(p) tell where page p's directory and next field went.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kemtest {

// TIFF field types used in entries.
enum TiffFieldType : uint16_t {
  kTypeByte = 1,
  kTypeAscii = 2,
  kTypeShort = 3,
  kTypeLong = 4,
  kTypeRational = 5,
  kTypeUndefined = 7,
};

struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  // Values in host order, one per element (RATIONAL: numerator, denominator
  // pairs, so 2 per element). Ignored when raw is set.
  std::vector<uint32_t> values;
  // Value bytes exactly as they go into the file (no swapping); used for
  // ASCII and BYTE, and for types the builder does not interpret.
  std::vector<uint8_t> raw;
  bool useRaw = false;
  // Write this 4-byte field verbatim (host order, swapped like a LONG)
  // instead of the value or its offset: for entries that point anywhere.
  bool rawValueField = false;
  uint32_t valueField = 0;
};

class TiffPageBuilder {
public:
  // Entries; a later entry with the same tag replaces the earlier one.
  TiffPageBuilder &Entry(const TiffEntry &entry);
  TiffPageBuilder &Short(uint16_t tag, std::vector<uint32_t> values);
  TiffPageBuilder &Long(uint16_t tag, std::vector<uint32_t> values);
  TiffPageBuilder &Byte(uint16_t tag, std::vector<uint8_t> bytes);
  TiffPageBuilder &Ascii(uint16_t tag, const std::string &text); // NUL added
  // Rational: pairs {num, den, num, den, ...}; count = pairs.
  TiffPageBuilder &Rational(uint16_t tag, std::vector<uint32_t> pairs);
  // Any type with verbatim value bytes and an explicit count.
  TiffPageBuilder &Raw(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes);
  // Entry whose 4-byte value/offset field is exactly valueField.
  TiffPageBuilder &Pointer(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField);
  TiffPageBuilder &Remove(uint16_t tag);

  // A strip (or tile) of data. Unless the page already has the tags, Build()
  // adds StripOffsets (273, LONG) and StripByteCounts (279, LONG) for them.
  // With Tiles(), TileOffsets (324) and TileByteCounts (325) instead.
  TiffPageBuilder &Strip(std::vector<uint8_t> data);
  TiffPageBuilder &Tiles(bool tiles = true);
  // A minimal baseline image: width x height 8-bit grey, one strip of
  // width*height bytes (value i & 0xFF at byte i unless data is given).
  TiffPageBuilder &Gray8(uint32_t width, uint32_t height, std::vector<uint8_t> data = {});

  const std::vector<TiffEntry> &entries() const { return entries_; }

private:
  friend class TiffBuilder;
  std::vector<TiffEntry> entries_; // sorted by tag
  std::vector<std::vector<uint8_t>> strips_;
  bool tiles_ = false;
};

class TiffBuilder {
public:
  explicit TiffBuilder(bool bigEndian = false) : bigEndian_(bigEndian) {}

  // Header fields: a version other than 42, any byte-order mark bytes.
  TiffBuilder &Version(uint16_t version);
  TiffBuilder &Mark(uint8_t first, uint8_t second);
  // Stores exactly this value as the header's first-directory offset.
  TiffBuilder &FirstRaw(uint32_t value);
  // Put each directory (and its values) in front of its page's strips.
  TiffBuilder &DirectoryBeforeData(bool before = true);
  // Extra zero bytes appended after the last page.
  TiffBuilder &Trailer(uint32_t bytes);

  // Pages, 1-based in the order added. The reference stays valid until the
  // next AddPage.
  TiffPageBuilder &AddPage();
  TiffPageBuilder &Page(uint32_t page) { return pages_.at(page - 1); }
  uint32_t PageCount() const { return static_cast<uint32_t>(pages_.size()); }

  // Page from's next field (from 0 = header) leads to page to (0 = end).
  TiffBuilder &Link(uint32_t from, uint32_t to);
  // Page from's next field (from 0 = header) holds exactly value.
  TiffBuilder &NextRaw(uint32_t from, uint32_t value);

  // The file. Build() may be called again after changes.
  std::vector<uint8_t> Build();
  bool WriteTo(const std::string &path);

  // Valid after Build(): where page p's directory begins and where its next
  // field lies (p = 0: the header's field at 4).
  uint32_t DirOffset(uint32_t page) const { return dirOffsets_.at(page - 1); }
  uint32_t LinkFieldOffset(uint32_t page) const;
  // Offset of strip s (0-based) of page p.
  uint32_t StripOffset(uint32_t page, uint32_t strip) const { return stripOffsets_.at(page - 1).at(strip); }

  bool bigEndian() const { return bigEndian_; }

private:
  struct LinkPlan {
    bool raw = false;
    uint32_t value = 0; // page number or raw value
  };

  bool bigEndian_;
  uint8_t mark_[2] = {0, 0};
  bool customMark_ = false;
  uint16_t version_ = 42;
  bool dirBeforeData_ = false;
  uint32_t trailer_ = 0;
  std::vector<TiffPageBuilder> pages_;
  std::map<uint32_t, LinkPlan> links_;
  std::vector<uint32_t> dirOffsets_;
  std::vector<uint32_t> entryCounts_;
  std::vector<std::vector<uint32_t>> stripOffsets_;
};

// Reads a 32-bit or 16-bit number at offset of file bytes in the given order
// (0 when out of range): for checking link fields of written files.
uint32_t ReadU32(const std::vector<uint8_t> &bytes, uint32_t offset, bool bigEndian);
uint32_t ReadU32(const std::string &bytes, uint32_t offset, bool bigEndian);
uint16_t ReadU16(const std::string &bytes, uint32_t offset, bool bigEndian);

// The chain of directory offsets of a file's bytes, as a strict reader sees
// it: header field, then each next field, stopping at 0, an offset outside
// the file, or a repeat. For checking files the library rewrote.
std::vector<uint32_t> ChainOf(const std::string &bytes);

} // namespace kemtest
