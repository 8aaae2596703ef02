// TIFF file arithmetic: where the fields of a header and a directory lie,
// how many bytes a value of each field type takes on disk, and the byte
// order of values. Every reader and writer of the driver uses these
// definitions and no copy of them; nothing here knows a document or a page
// (the link fields of a document: tiff_internal.h, tiff_link_field.cpp).
//
// The layout (TIFF 6.0, section 2): an 8-byte header whose field at offset 4
// leads to the first directory; a directory of n entries is a 2-byte count n,
// n entries of 12 bytes, then the 4-byte offset of the next directory, 6 + 12n
// bytes in all. The field that leads to a page's directory is its "link
// field": the header's for page 1, the next-directory field of page k - 1
// for page k.
#pragma once

#include <cstdint>

namespace kem {

// --- Header and directory layout ---------------------------------------------
inline constexpr uint32_t kHeaderLinkField = 4;  // the header's first-directory field
inline constexpr uint32_t kHeaderSize = 8;       // no directory can start before it
inline constexpr uint32_t kEntrySize = 12;
// BigTIFF (version 43): a 16-byte header whose 8-byte first-directory field
// lies at offset 8 (after the offset size 8 and a reserved 0); a directory of
// n entries is an 8-byte count, n entries of 20 bytes (tag, type, an 8-byte
// count and 8 value bytes), then the 8-byte next offset.
inline constexpr uint16_t kBigTiffVersion = 43;
inline constexpr uint32_t kBigHeaderLinkField = 8;
inline constexpr uint32_t kBigHeaderSize = 16;
inline constexpr uint32_t kBigEntrySize = 20;
inline constexpr uint32_t kBigEntryCountField = 4;
inline constexpr uint32_t kBigEntryValueField = 12;

// The widths of a document's directories: count, entry and link field.
// A value of up to valueSize bytes lies in its entry's value field.
struct DirectoryLayout {
  uint32_t countSize;
  uint32_t entrySize;
  uint32_t linkSize;
  uint32_t headerLinkField;
  uint32_t headerSize;
  uint32_t valueSize;
  uint32_t valueField;  // where an entry's value field starts
};
inline constexpr DirectoryLayout kClassicLayout{2, kEntrySize, 4, kHeaderLinkField, kHeaderSize,
                                                4, 8};
inline constexpr DirectoryLayout kBigTiffLayout{8, kBigEntrySize, 8, kBigHeaderLinkField,
                                                kBigHeaderSize, 8, kBigEntryValueField};
inline uint64_t DirectorySize(const DirectoryLayout &layout, uint64_t entries) {
  return layout.countSize + uint64_t{layout.entrySize} * entries + layout.linkSize;
}
inline uint64_t NextDirectoryField(const DirectoryLayout &layout, uint64_t directory,
                                   uint64_t entries) {
  return directory + layout.countSize + uint64_t{layout.entrySize} * entries;
}
// Entry layout: tag 16 bits, type 16 bits, count 32 bits, value or offset.
inline constexpr uint32_t kEntryTypeField = 2;
inline constexpr uint32_t kEntryCountField = 4;
inline constexpr uint32_t kEntryValueField = 8;

// Values and directories start on a word boundary (TIFF 6.0, section 2).
// Saturates at 2^64 - 1, the end no offset reaches.
inline uint64_t RoundEven(uint64_t offset) { return offset == UINT64_MAX ? offset : offset + (offset & 1); }

// In the directory-before-data layout every strip written is preceded by this
// much room, into which page close may put the page's directory.
inline constexpr uint32_t kStripReserve = 512;

// --- Byte order ----------------------------------------------------------------
// Exchange the bytes of one 16-bit or 32-bit value in place when swap is
// nonzero (a file in the other byte order than the host's).
void TiffSwap16(uint32_t swap, void *value);
void TiffSwap32(uint32_t swap, void *value);
void TiffSwap64(uint32_t swap, void *value);

// --- Field types on disk -----------------------------------------------------
// Bytes per element of a TIFF field type as a file stores it: the types of
// TIFF 6.0 and its supplements (BYTE to DOUBLE, and IFD) and of BigTIFF
// (LONG8, SLONG8, IFD8), type 0 counting one byte; 0 for other types. Only types 0 to 5 are loaded, but the value of
// any other type read from a file is written back as it lies, so its true
// extent must be known: the value field is an offset exactly when the file's
// reader took it for one.
uint32_t TiffFieldTypeSize(uint32_t type);
// Whether the value lies in the entry's last four bytes; for a type of
// unknown size those bytes are taken as an offset.
inline bool StoredInEntry(uint32_t type, uint32_t count) {
  return TiffFieldTypeSize(type) != 0 && uint64_t{TiffFieldTypeSize(type)} * count <= 4;
}
// Whether the value lies in the value field of an entry of this layout.
inline bool StoredInEntry(const DirectoryLayout &layout, uint32_t type, uint32_t count) {
  return TiffFieldTypeSize(type) != 0 &&
         uint64_t{TiffFieldTypeSize(type)} * count <= layout.valueSize;
}
// Bytes of a value; a type of unknown size counts one byte per element.
inline uint64_t StoredValueSize(uint32_t type, uint32_t count) {
  uint32_t size = TiffFieldTypeSize(type);
  return uint64_t{size != 0 ? size : 1} * count;
}

// Converts count elements of a value of this type between host order and a
// swapped file's order (the same exchange both ways): SHORT, LONG, both
// halves of RATIONAL and the 8-byte integers; the bytes of other types stay
// as they are.
void SwapValueElements(uint32_t swap, uint32_t type, uint32_t count, uint8_t *data);

// The same exchange for every field type of TIFF 6.0 (SSHORT, SLONG,
// SRATIONAL, FLOAT, DOUBLE and IFD too): each element by its size, both
// halves of a rational; bytes, ASCII, UNDEFINED and types of unknown size
// stay as they are. For values carried between files of different orders.
void SwapFieldElements(uint32_t swap, uint32_t type, uint64_t count, uint8_t *data);

// One 12-byte directory entry, already in host order (the page's rawEntries).
struct RawEntry {
  uint16_t number;
  uint16_t type;
  uint32_t count;
  uint32_t field;   // the four bytes of the value field
  uint64_t offset;  // the value's offset when it does not lie in the entry
};

// Whether size bytes at offset lie before end. Offsets read from a file take
// any 64-bit value: the sum is never formed, so it cannot wrap.
inline bool RangeWithin(uint64_t offset, uint64_t size, uint64_t end) {
  return offset <= end && size <= end - offset;
}
// offset + size, or 2^64 - 1 where the sum would wrap.
inline uint64_t SaturatingEnd(uint64_t offset, uint64_t size) {
  return offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
}

// Unaligned native-order access to fields of a directory image; the swapping
// to and from the file's order is the caller's (TiffSwap16, TiffSwap32).
inline uint16_t LoadNative16(const uint8_t *at) {
  uint16_t value;
  __builtin_memcpy(&value, at, 2);
  return value;
}
inline uint32_t LoadNative32(const uint8_t *at) {
  uint32_t value;
  __builtin_memcpy(&value, at, 4);
  return value;
}

// Entry i of an array of entries in host order. Inline: page open and close
// sort entries through it, and a call per comparison cost a third of a small
// page's open and close.
// highWords, when not null, holds the upper halves of the entries' offsets
// (a BigTIFF directory's offsets beyond 32 bits).
inline RawEntry RawEntryAt(const uint8_t *entries, uint32_t i, const uint32_t *highWords = nullptr) {
  const uint8_t *at = entries + uint64_t{i} * kEntrySize;
  const uint32_t field = LoadNative32(at + kEntryValueField);
  const uint64_t high = highWords != nullptr ? highWords[i] : 0;
  return {LoadNative16(at), LoadNative16(at + kEntryTypeField), LoadNative32(at + kEntryCountField),
          field, field | high << 32};
}

inline void StoreNative16(uint8_t *at, uint16_t value) { __builtin_memcpy(at, &value, 2); }
inline void StoreNative32(uint8_t *at, uint32_t value) { __builtin_memcpy(at, &value, 4); }

}  // namespace kem
