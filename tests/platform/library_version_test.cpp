// Reading the version note of library files on disk: this library's own,
// drivers', hand-made ELF files of the other class and byte order, and files
// that are cut, hostile or no ELF at all.
#include "platform/library_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kem {
namespace {

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::string bytes = kemtest::ReadFileBytes(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void Put(std::vector<uint8_t> &bytes, size_t at, uint64_t value, int width, bool bigEndian) {
  for (int i = 0; i < width; ++i) {
    int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
    bytes[at + i] = static_cast<uint8_t>(value >> shift);
  }
}

// A 32-bit big-endian ELF file whose one program header is a note segment
// holding an unrelated note and then the version note.
std::vector<uint8_t> BigEndianElf32(uint32_t ms, uint32_t ls) {
  std::vector<uint8_t> file(160, 0);
  std::memcpy(file.data(), "\177ELF\001\002\001", 7);
  Put(file, 28, 52, 4, true);  // e_phoff
  Put(file, 42, 32, 2, true);  // e_phentsize
  Put(file, 44, 1, 2, true);   // e_phnum
  Put(file, 52, 4, 4, true);   // PT_NOTE
  Put(file, 56, 84, 4, true);  // p_offset
  Put(file, 68, 48, 4, true);  // p_filesz
  Put(file, 80, 4, 4, true);   // p_align
  // An unrelated note: "GNU", type 1, four descriptor bytes.
  Put(file, 84, 4, 4, true);
  Put(file, 88, 4, 4, true);
  Put(file, 92, 1, 4, true);
  std::memcpy(file.data() + 96, "GNU", 4);
  // The version note.
  Put(file, 104, 8, 4, true);
  Put(file, 108, 8, 4, true);
  Put(file, 112, 1, 4, true);
  std::memcpy(file.data() + 116, "KEMSOFT", 8);
  Put(file, 124, ms, 4, true);
  Put(file, 128, ls, 4, true);
  return file;
}

FileVersion VersionOfBytes(const std::vector<uint8_t> &bytes) {
  kemtest::TempDir dir;
  std::string path = dir.File("lib.so");
  EXPECT_TRUE(kemtest::WriteFileBytes(path, bytes.data(), bytes.size()));
  return LibraryFileVersion(path.c_str());
}

TEST(LibraryVersion, ThisLibraryIsVersion1Point162) {
  FileVersion version = LibraryFileVersion(KEMTIFFN_LIBRARY_FILE);
  EXPECT_EQ(version.mostSignificant, (1u << 16) | 162u);
  EXPECT_EQ(version.leastSignificant, 0u);
}

TEST(LibraryVersion, DriverNotesAndTheirAbsence) {
  std::string drivers = KEMTIFFN_TEST_DRIVERS_DIR;
  EXPECT_EQ(LibraryFileVersion((drivers + "/versioned_2.so").c_str()).mostSignificant, 0x20000u);
  EXPECT_EQ(LibraryFileVersion((drivers + "/versioned_high.so").c_str()).mostSignificant,
            0x80000000u);
  FileVersion none = LibraryFileVersion((drivers + "/versioned_none.so").c_str());
  EXPECT_EQ(none.mostSignificant, 0u);
  EXPECT_EQ(none.leastSignificant, 0u);
  EXPECT_EQ(LibraryFileVersion("/no/such/file.so").mostSignificant, 0u);
  EXPECT_EQ(LibraryFileVersion("/").mostSignificant, 0u);
}

TEST(LibraryVersion, ReadsTheOtherClassAndByteOrder) {
  FileVersion version = VersionOfBytes(BigEndianElf32(0x00030004, 0x00050006));
  EXPECT_EQ(version.mostSignificant, 0x00030004u);
  EXPECT_EQ(version.leastSignificant, 0x00050006u);
}

// Sizes and offsets that point anywhere give version 0, 0 and read nothing
// outside the file.
TEST(LibraryVersion, HostileHeadersGiveVersionZero) {
  struct Damage {
    size_t at;
    uint64_t value;
    int width;
  };
  const Damage damages[] = {
      {28, 0xFFFFFFF0, 4},  // program headers past the end
      {44, 0, 2},           // no program headers (and no sections)
      {42, 4, 2},           // program headers too small
      {56, 0xFFFFFF00, 4},  // note segment past the end
      {68, 0xFFFFFFFF, 4},  // note segment of 4 GB
      {84, 0xFFFFFFF0, 4},  // first note's name size huge
      {88, 0x7FFFFFFF, 4},  // first note's descriptor size huge
      {108, 4, 4},          // version descriptor too short
  };
  for (const Damage &damage : damages) {
    std::vector<uint8_t> file = BigEndianElf32(1, 2);
    Put(file, damage.at, damage.value, damage.width, true);
    FileVersion version = VersionOfBytes(file);
    EXPECT_EQ(version.mostSignificant, 0u) << "damage at " << damage.at;
  }
}

TEST(LibraryVersion, CutCopiesOfThisLibraryNeverReadPastTheirEnd) {
  std::vector<uint8_t> whole = ReadAll(KEMTIFFN_LIBRARY_FILE);
  ASSERT_GT(whole.size(), 4096u);
  for (size_t size : {size_t{0}, size_t{4}, size_t{51}, size_t{64}, size_t{100}, size_t{700},
                      whole.size() / 2, whole.size() - 1}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    FileVersion version = VersionOfBytes(cut);
    // The note lies near the start: a copy that holds it still reads it.
    EXPECT_TRUE(version.mostSignificant == 0 || version.mostSignificant == 0x100A2u) << size;
  }
  std::vector<uint8_t> text(100, 'x');
  EXPECT_EQ(VersionOfBytes(text).mostSignificant, 0u);
}

}  // namespace
}  // namespace kem

namespace kem {
namespace {

// 4,096 note segments that all name one 64 KiB area of empty notes, then the
// version note in that area's last bytes: found through the first segment,
// and a file where it is missing is given up after a bounded walk (the total
// of note bytes walked is bounded, not only the counts).
std::vector<uint8_t> ManyHeadersOneArea(bool withNote) {
  constexpr size_t kHeaders = 4096, kArea = 65536;
  constexpr size_t kTable = 64, kAreaAt = kTable + kHeaders * 56;
  std::vector<uint8_t> file(kAreaAt + kArea, 0);
  std::memcpy(file.data(), "\177ELF\002\001\001", 7);
  Put(file, 32, kTable, 8, false);    // e_phoff
  Put(file, 54, 56, 2, false);        // e_phentsize
  Put(file, 56, kHeaders, 2, false);  // e_phnum
  for (size_t i = 0; i < kHeaders; ++i) {
    size_t at = kTable + i * 56;
    Put(file, at, 4, 4, false);           // PT_NOTE
    Put(file, at + 8, kAreaAt, 8, false); // p_offset
    Put(file, at + 32, kArea, 8, false);  // p_filesz
    Put(file, at + 48, 4, 8, false);      // p_align
  }
  if (withNote) {
    size_t note = kAreaAt + kArea - 28;  // the area's empty notes end here
    Put(file, note, 8, 4, false);
    Put(file, note + 4, 8, 4, false);
    Put(file, note + 8, 1, 4, false);
    std::memcpy(file.data() + note + 12, "KEMSOFT", 8);
    Put(file, note + 20, 0x30004, 4, false);
  }
  return file;
}

TEST(LibraryVersion, ManyHeadersNamingOneAreaAreWalkedWithinABound) {
  EXPECT_EQ(VersionOfBytes(ManyHeadersOneArea(true)).mostSignificant, 0x30004u);
  FileVersion none = VersionOfBytes(ManyHeadersOneArea(false));
  EXPECT_EQ(none.mostSignificant, 0u);
  EXPECT_EQ(none.leastSignificant, 0u);
}

// Copies of this library are known by their texts note or their own name.
TEST(LibraryVersion, ThisLibraryIsKnownByItsNoteOrItsName) {
  EXPECT_TRUE(LibraryIsThisLibrary(KEMTIFFN_LIBRARY_FILE));
  std::string drivers = KEMTIFFN_TEST_DRIVERS_DIR;
  EXPECT_FALSE(LibraryIsThisLibrary((drivers + "/versioned_2.so").c_str()));
  EXPECT_FALSE(LibraryIsThisLibrary("/no/such/file.so"));
  EXPECT_TRUE(LibraryIsThisLibrary((drivers + "/soname_copy.so").c_str()));
}

}  // namespace
}  // namespace kem
