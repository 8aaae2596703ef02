/*
 * Assembles TIFF bytes in memory from pages described entry by entry, malformed ones included, and
 * reads numbers and directory chains back from such bytes. Page builders hold tag-sorted entries
 * and strips. Build lays out one page after another, records where each directory and strip went,
 * and writes the link fields last, because a link needs the offset of a directory that may come
 * later. The offset getters therefore answer for the latest Build. Numbers stay in host order
 * until they are written, while raw bytes are copied as given.
 */
#include "support/tiff_builder.h"

#include <algorithm>
#include <set>
#include <utility>

#include "support/temp_dir.h"

namespace kemtest {
namespace {

constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;

// Grows the buffer when the field would end past it, so passing out.size() as the position
// appends; ValueBytes relies on that. Bits above the low 16 are dropped: 0x12345 is stored as
// 0x2345.
void Put16(std::vector<uint8_t> &out, size_t at, uint32_t value, bool big) {
  if (out.size() < at + 2) out.resize(at + 2, 0);
  uint8_t lo = static_cast<uint8_t>(value), hi = static_cast<uint8_t>(value >> 8);
  out[at] = big ? hi : lo;
  out[at + 1] = big ? lo : hi;
}

void Put32(std::vector<uint8_t> &out, size_t at, uint32_t value, bool big) {
  if (out.size() < at + 4) out.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    // For 0x11223344, i = 0 yields 0x44, which goes to at + 3 in big-endian order and to at in
    // little-endian order.
    out[at + (big ? 3 - i : i)] = byte;
  }
}

// The value bytes of an entry in the file's byte order.
std::vector<uint8_t> ValueBytes(const TiffEntry &entry, bool big) {
  // Raw bytes skip the swapping, so the caller supplies them in the file's order; nothing compares
  // their length with the entry's count.
  if (entry.useRaw) return entry.raw;
  std::vector<uint8_t> bytes;
  if (entry.type == kTypeShort) {
    for (uint32_t v : entry.values) Put16(bytes, bytes.size(), v, big);
  } else if (entry.type == kTypeLong || entry.type == kTypeRational) {
    for (uint32_t v : entry.values) Put32(bytes, bytes.size(), v, big);
  } else {
    for (uint32_t v : entry.values) bytes.push_back(static_cast<uint8_t>(v));
  }
  return bytes;
}

// Rounds up to an even number: 7 becomes 8, 8 stays 8.
uint32_t AlignEven(uint32_t offset) { return offset + (offset & 1); }

} // namespace

// --- Page ------------------------------------------------------------------

TiffPageBuilder &TiffPageBuilder::Entry(const TiffEntry &entry) {
  // Dropping the old entry first keeps tags unique, and lower_bound then finds the slot that keeps
  // entries_ sorted, the order in which Build writes them.
  Remove(entry.tag);
  auto at = std::lower_bound(entries_.begin(), entries_.end(), entry.tag,
                             [](const TiffEntry &e, uint16_t tag) { return e.tag < tag; });
  entries_.insert(at, entry);
  return *this;
}

namespace {
TiffEntry NumberEntry(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = static_cast<uint32_t>(values.size());
  e.values = std::move(values);
  return e;
}
} // namespace

TiffPageBuilder &TiffPageBuilder::Short(uint16_t tag, std::vector<uint32_t> values) {
  return Entry(NumberEntry(tag, kTypeShort, std::move(values)));
}

TiffPageBuilder &TiffPageBuilder::Long(uint16_t tag, std::vector<uint32_t> values) {
  return Entry(NumberEntry(tag, kTypeLong, std::move(values)));
}

TiffPageBuilder &TiffPageBuilder::Byte(uint16_t tag, std::vector<uint8_t> bytes) {
  // The size is taken before the call because the move in the argument list may empty the vector
  // before another argument is evaluated.
  const uint32_t count = static_cast<uint32_t>(bytes.size());
  return Raw(tag, kTypeByte, count, std::move(bytes));
}

TiffPageBuilder &TiffPageBuilder::Ascii(uint16_t tag, const std::string &text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The NUL is part of the count: "abc" has count 4 and still fits in the entry, while "abcd" has
  // count 5 and goes out of line.
  bytes.push_back(0);
  const uint32_t count = static_cast<uint32_t>(bytes.size());
  return Raw(tag, kTypeAscii, count, std::move(bytes));
}

TiffPageBuilder &TiffPageBuilder::Rational(uint16_t tag, std::vector<uint32_t> pairs) {
  TiffEntry e;
  e.tag = tag;
  e.type = kTypeRational;
  // Two numbers make one element: {72, 1, 300, 1} gives count 2 and 16 value bytes.
  e.count = static_cast<uint32_t>(pairs.size() / 2);
  e.values = std::move(pairs);
  return Entry(e);
}

TiffPageBuilder &TiffPageBuilder::Raw(uint16_t tag, uint16_t type, uint32_t count,
                                      std::vector<uint8_t> bytes) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.raw = std::move(bytes);
  // The flag, not the presence of bytes, selects raw output, so an empty vector with a nonzero
  // count leaves the value field zero.
  e.useRaw = true;
  return Entry(e);
}

TiffPageBuilder &TiffPageBuilder::Pointer(uint16_t tag, uint16_t type, uint32_t count,
                                          uint32_t valueField) {
  TiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.rawValueField = true;
  e.valueField = valueField;
  return Entry(e);
}

TiffPageBuilder &TiffPageBuilder::Remove(uint16_t tag) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [tag](const TiffEntry &e) { return e.tag == tag; }),
                 entries_.end());
  return *this;
}

TiffPageBuilder &TiffPageBuilder::Strip(std::vector<uint8_t> data) {
  strips_.push_back(std::move(data));
  return *this;
}

TiffPageBuilder &TiffPageBuilder::Tiles(bool tiles) {
  tiles_ = tiles;
  return *this;
}

TiffPageBuilder &TiffPageBuilder::Gray8(uint32_t width, uint32_t height, std::vector<uint8_t> data) {
  // Empty data asks for the ramp, so this call gives an empty strip only when width or height is
  // 0. Byte 299 of the ramp holds 299 - 256 = 43.
  if (data.empty()) {
    data.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  }
  Long(256, {width}).Long(257, {height}).Short(258, {8}).Short(259, {1}).Short(262, {1});
  // Rows per strip (278) equals the height, which makes the single strip cover the whole image.
  Short(277, {1}).Long(278, {height});
  return Strip(std::move(data));
}

// --- Document ----------------------------------------------------------------

TiffBuilder &TiffBuilder::Version(uint16_t version) {
  version_ = version;
  return *this;
}

TiffBuilder &TiffBuilder::Mark(uint8_t first, uint8_t second) {
  mark_[0] = first;
  mark_[1] = second;
  // Only the two mark bytes change; the numbers in the file still follow bigEndian_.
  customMark_ = true;
  return *this;
}

TiffBuilder &TiffBuilder::FirstRaw(uint32_t value) { return NextRaw(0, value); }

TiffBuilder &TiffBuilder::DirectoryBeforeData(bool before) {
  dirBeforeData_ = before;
  return *this;
}

TiffBuilder &TiffBuilder::Trailer(uint32_t bytes) {
  trailer_ = bytes;
  return *this;
}

TiffPageBuilder &TiffBuilder::AddPage() {
  pages_.emplace_back();
  return pages_.back();
}

TiffBuilder &TiffBuilder::Link(uint32_t from, uint32_t to) {
  // Link and NextRaw share one slot per source, so the later call wins. The target page is looked
  // up in Build, so it may be added after this call.
  links_[from] = LinkPlan{false, to};
  return *this;
}

TiffBuilder &TiffBuilder::NextRaw(uint32_t from, uint32_t value) {
  links_[from] = LinkPlan{true, value};
  return *this;
}

// The next field follows the 2-byte count and the 12-byte entries: a directory at 8 with 3 entries
// has it at 8 + 2 + 36 = 46.
uint32_t TiffBuilder::LinkFieldOffset(uint32_t page) const {
  if (page == 0) return 4;
  return dirOffsets_.at(page - 1) + 2 + 12 * entryCounts_.at(page - 1);
}

std::vector<uint8_t> TiffBuilder::Build() {
  const bool big = bigEndian_;
  std::vector<uint8_t> out(8, 0);
  if (customMark_) {
    out[0] = mark_[0];
    out[1] = mark_[1];
  } else {
    out[0] = out[1] = big ? 'M' : 'I';
  }
  Put16(out, 2, version_, big);

  // Without this a second Build would append to the offsets of the first, and the getters would
  // answer with stale ones.
  dirOffsets_.clear();
  entryCounts_.clear();
  stripOffsets_.clear();

  for (const TiffPageBuilder &page : pages_) {
    // Entries with the strip tags filled in where the page has data.
    TiffPageBuilder work = page;
    const uint16_t offsetsTag = page.tiles_ ? kTileOffsets : kStripOffsets;
    const uint16_t countsTag = page.tiles_ ? kTileByteCounts : kStripByteCounts;
    auto has = [&work](uint16_t tag) {
      return std::any_of(work.entries_.begin(), work.entries_.end(),
                         [tag](const TiffEntry &e) { return e.tag == tag; });
    };
    // Each tag is decided separately: one set by hand stays as it is, even if it contradicts the
    // strips, and the other is still filled in.
    const bool autoOffsets = !page.strips_.empty() && !has(offsetsTag);
    const bool autoCounts = !page.strips_.empty() && !has(countsTag);
    // Placeholders with the final element count. With the directory in front, strip offsets depend
    // on the directory's size, which depends on how many offsets it lists, so the size has to be
    // settled before the values are known.
    std::vector<uint32_t> zeros(page.strips_.size(), 0);
    if (autoOffsets) work.Long(offsetsTag, zeros);
    if (autoCounts) work.Long(countsTag, zeros);

    const uint32_t n = static_cast<uint32_t>(work.entries_.size());
    const uint32_t dirSize = 2 + 12 * n + 4;
    uint32_t outsideSize = 0;
    for (const TiffEntry &e : work.entries_) {
      if (e.rawValueField) continue;
      uint32_t size = static_cast<uint32_t>(ValueBytes(e, big).size());
      // A value of up to 4 bytes sits in its entry; a longer one takes space after the directory,
      // padded to even, so 5 bytes take 6.
      if (size > 4) outsideSize += AlignEven(size);
    }

    uint32_t cursor = static_cast<uint32_t>(out.size());
    uint32_t dirPos = 0;
    std::vector<uint32_t> strips;
    auto placeStrips = [&]() {
      for (const auto &s : page.strips_) {
        cursor = AlignEven(cursor);
        strips.push_back(cursor);
        cursor += static_cast<uint32_t>(s.size());
      }
    };
    // Example: a first page made by Gray8(16, 2) has 32 data bytes and 9 entries, so dirSize is 2
    // + 108 + 4 = 114. Data first puts the strip at 8 and the directory at 40; directory first
    // puts them at 122 and 8.
    if (dirBeforeData_) {
      dirPos = AlignEven(cursor);
      cursor = dirPos + dirSize + outsideSize;
      placeStrips();
    } else {
      placeStrips();
      dirPos = AlignEven(cursor);
      cursor = dirPos + dirSize + outsideSize;
    }

    for (TiffEntry &e : work.entries_) {
      // Replaces the placeholders in the working copy only, so the caller's page keeps no offsets
      // and the next Build computes them anew. The element count is unchanged, which keeps the
      // sizes computed above valid.
      if (e.tag == offsetsTag && autoOffsets) e.values = strips;
      if (e.tag == countsTag && autoCounts) {
        e.values.clear();
        for (const auto &s : page.strips_) e.values.push_back(static_cast<uint32_t>(s.size()));
      }
    }

    // Strip data, then the directory and its values.
    if (out.size() < cursor) out.resize(cursor, 0);
    for (size_t s = 0; s < page.strips_.size(); ++s)
      std::copy(page.strips_[s].begin(), page.strips_[s].end(), out.begin() + strips[s]);
    Put16(out, dirPos, n, big);
    uint32_t valuePos = dirPos + dirSize;
    for (uint32_t i = 0; i < n; ++i) {
      const TiffEntry &e = work.entries_[i];
      const uint32_t at = dirPos + 2 + 12 * i;
      Put16(out, at, e.tag, big);
      Put16(out, at + 2, e.type, big);
      Put32(out, at + 4, e.count, big);
      if (e.rawValueField) {
        Put32(out, at + 8, e.valueField, big);
        continue;
      }
      std::vector<uint8_t> bytes = ValueBytes(e, big);
      // Short values are left-justified in the field and the rest stays zero: a big-endian SHORT 8
      // gives the bytes 00 08 00 00.
      if (bytes.size() <= 4) {
        std::copy(bytes.begin(), bytes.end(), out.begin() + at + 8);
      } else {
        Put32(out, at + 8, valuePos, big);
        std::copy(bytes.begin(), bytes.end(), out.begin() + valuePos);
        // Must round the same way as the outsideSize sum, or values would run past the space
        // reserved for them.
        valuePos += AlignEven(static_cast<uint32_t>(bytes.size()));
      }
    }
    dirOffsets_.push_back(dirPos);
    entryCounts_.push_back(n);
    stripOffsets_.push_back(strips);
  }
  out.resize(out.size() + trailer_, 0);

  // The link fields: header to page 1, each page to the next, unless planned.
  const uint32_t count = PageCount();
  // With two pages, the header gets directory 1, page 1 gets directory 2 and page 2 gets 0. With
  // no pages the header gets 0. Plans for a source beyond the last page are not looked up.
  for (uint32_t from = 0; from <= count; ++from) {
    uint32_t value = from < count ? dirOffsets_[from] : 0;
    auto plan = links_.find(from);
    if (plan != links_.end()) {
      const uint32_t to = plan->second.value;
      // A planned link to a page that does not exist makes at() throw; a raw value is stored
      // unchecked.
      value = plan->second.raw ? to : (to == 0 ? 0 : dirOffsets_.at(to - 1));
    }
    Put32(out, LinkFieldOffset(from), value, big);
  }
  return out;
}

bool TiffBuilder::WriteTo(const std::string &path) {
  std::vector<uint8_t> bytes = Build();
  return WriteFileBytes(path, bytes.data(), bytes.size());
}

// --- Reading back --------------------------------------------------------------

namespace {
uint32_t ReadU32At(const uint8_t *bytes, size_t size, uint32_t offset, bool bigEndian) {
  // Widened to 64 bits so that an offset near 0xFFFFFFFF cannot wrap around and pass the check.
  if (static_cast<uint64_t>(offset) + 4 > size) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t byte = bytes[offset + (bigEndian ? 3 - i : i)];
    value |= byte << (8 * i);
  }
  return value;
}
} // namespace

uint32_t ReadU32(const std::vector<uint8_t> &bytes, uint32_t offset, bool bigEndian) {
  return ReadU32At(bytes.data(), bytes.size(), offset, bigEndian);
}

uint32_t ReadU32(const std::string &bytes, uint32_t offset, bool bigEndian) {
  return ReadU32At(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), offset,
                   bigEndian);
}

uint16_t ReadU16(const std::string &bytes, uint32_t offset, bool bigEndian) {
  if (static_cast<uint64_t>(offset) + 2 > bytes.size()) return 0;
  // Goes through uint8_t because char may be signed, and a byte such as 0xFF would otherwise
  // extend its sign into the other half.
  uint16_t a = static_cast<uint8_t>(bytes[offset]), b = static_cast<uint8_t>(bytes[offset + 1]);
  return static_cast<uint16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
}

std::vector<uint32_t> ChainOf(const std::string &bytes) {
  std::vector<uint32_t> chain;
  if (bytes.size() < 8) return chain;
  const bool big = bytes[0] == 'M';
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  std::set<uint32_t> seen;
  uint32_t next = ReadU32(data, 4, big);
  // Offsets below 8 fall inside the header and end the chain, as 0 does; insert reports a repeated
  // offset, which ends a cycle.
  while (next >= 8 && next < data.size() && seen.insert(next).second) {
    chain.push_back(next);
    const uint32_t entries = ReadU16(bytes, next, big);
    const uint64_t field = static_cast<uint64_t>(next) + 2 + 12ull * entries;
    // A directory whose next field lies past the end is still listed, but the chain stops there.
    if (field + 4 > data.size()) break;
    next = ReadU32(data, static_cast<uint32_t>(field), big);
  }
  return chain;
}

} // namespace kemtest
