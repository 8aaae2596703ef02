// Reading the version note of an ELF file (library_version.h). Every count,
// offset and size comes from the file and is checked against the file before
// use: a hostile or cut file yields version 0, 0, never a read outside what
// was read.
#include "platform/library_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "kemtiffn.h"
#include "platform/descriptor_io.h"

namespace kem {
namespace {

constexpr uint32_t kProgramNote = 4;  // PT_NOTE
constexpr uint32_t kSectionNote = 7;  // SHT_NOTE
// Notes worth reading are small; a larger note area is not searched (which
// also bounds the reads a hostile area of empty notes costs).
constexpr uint64_t kNoteAreaLimit = 64 * 1024;
constexpr uint32_t kTableLimit = 4096;  // program or section headers searched

struct ElfFile {
  int fd = -1;
  uint64_t size = 0;
  bool is64 = false;
  bool bigEndian = false;
};

bool ReadAt(const ElfFile &file, uint64_t offset, void *buffer, uint64_t length) {
  if (offset > file.size || length > file.size - offset) return false;
  return DescriptorReadAt(file.fd, static_cast<uint8_t *>(buffer), length,
                          static_cast<int64_t>(offset)) == static_cast<int64_t>(length);
}

uint64_t Word(const ElfFile &file, const uint8_t *at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    int shift = file.bigEndian ? 8 * (width - 1 - i) : 8 * i;
    value |= static_cast<uint64_t>(at[i]) << shift;
  }
  return value;
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Walks the notes of one note area (length bytes of the file from offset)
// with small reads, so that reading allocates nothing; true when the version
// note is among them.
bool SearchNoteArea(const ElfFile &file, uint64_t offset, uint64_t length, uint64_t alignment,
                    FileVersion *version) {
  static constexpr char kOwner[] = KEM_VERSION_NOTE_NAME;
  if (length > kNoteAreaLimit || offset > file.size || length > file.size - offset) return false;
  alignment = alignment == 8 ? 8 : 4;
  uint64_t at = 0;
  while (length - at >= 12) {
    uint8_t header[12];
    if (!ReadAt(file, offset + at, header, sizeof header)) return false;
    uint64_t nameSize = Word(file, header, 4);
    uint64_t descSize = Word(file, header + 4, 4);
    uint64_t type = Word(file, header + 8, 4);
    uint64_t name = at + 12;
    if (nameSize > length - name) return false;
    uint64_t desc = AlignUp(name + nameSize, alignment);
    if (desc > length || descSize > length - desc) return false;
    if (type == KEM_VERSION_NOTE_TYPE && nameSize == sizeof kOwner && descSize >= 8) {
      uint8_t owner[sizeof kOwner];
      uint8_t words[8];
      if (ReadAt(file, offset + name, owner, sizeof owner) &&
          std::memcmp(owner, kOwner, sizeof kOwner) == 0 &&
          ReadAt(file, offset + desc, words, sizeof words)) {
        version->mostSignificant = static_cast<uint32_t>(Word(file, words, 4));
        version->leastSignificant = static_cast<uint32_t>(Word(file, words + 4, 4));
        return true;
      }
    }
    at = AlignUp(desc + descSize, alignment);
    if (at > length) return false;
  }
  return false;
}

// One table of headers (program or section): count entries of entrySize bytes
// from tableOffset. Reads each note area the table lists.
struct HeaderTable {
  uint64_t offset;
  uint64_t entrySize;
  uint64_t count;
  uint32_t noteType;
};

bool SearchTable(const ElfFile &file, const HeaderTable &table, FileVersion *version) {
  // Where the fields of one header lie, per class: type, file offset, size,
  // alignment (program headers and section headers differ).
  const bool program = table.noteType == kProgramNote;
  const int wide = file.is64 ? 8 : 4;
  uint64_t typeAt = program ? 0 : 4;
  uint64_t offsetAt = program ? (file.is64 ? 8 : 4) : (file.is64 ? 24 : 16);
  uint64_t sizeAt = program ? (file.is64 ? 32 : 16) : (file.is64 ? 32 : 20);
  uint64_t alignAt = program ? (file.is64 ? 48 : 28) : (file.is64 ? 48 : 32);
  uint64_t needed = alignAt + static_cast<uint64_t>(wide);
  if (table.entrySize < needed || table.entrySize > 256) return false;
  uint64_t count = table.count < kTableLimit ? table.count : kTableLimit;
  uint8_t header[256];
  for (uint64_t i = 0; i < count; ++i) {
    if (!ReadAt(file, table.offset + i * table.entrySize, header, table.entrySize)) return false;
    if (Word(file, header + typeAt, 4) != table.noteType) continue;
    if (SearchNoteArea(file, Word(file, header + offsetAt, wide), Word(file, header + sizeAt, wide),
                       Word(file, header + alignAt, wide), version)) {
      return true;
    }
  }
  return false;
}

FileVersion ReadVersion(ElfFile &file) {
  FileVersion version;
  uint8_t ident[64] = {};
  if (!ReadAt(file, 0, ident, 52)) return version;
  if (std::memcmp(ident, "\177ELF", 4) != 0 || (ident[4] != 1 && ident[4] != 2) ||
      (ident[5] != 1 && ident[5] != 2)) {
    return version;
  }
  file.is64 = ident[4] == 2;
  file.bigEndian = ident[5] == 2;
  if (file.is64 && !ReadAt(file, 0, ident, 64)) return version;
  // ELF header fields: e_phoff, e_shoff, then e_phentsize, e_phnum,
  // e_shentsize, e_shnum.
  const int wide = file.is64 ? 8 : 4;
  uint64_t phoff = Word(file, ident + (file.is64 ? 32 : 28), wide);
  uint64_t shoff = Word(file, ident + (file.is64 ? 40 : 32), wide);
  const uint8_t *counts = ident + (file.is64 ? 54 : 42);
  HeaderTable segments{phoff, Word(file, counts, 2), Word(file, counts + 2, 2), kProgramNote};
  HeaderTable sections{shoff, Word(file, counts + 4, 2), Word(file, counts + 6, 2), kSectionNote};
  FileVersion found;
  if (SearchTable(file, segments, &found) || SearchTable(file, sections, &found)) return found;
  return version;
}

}  // namespace

FileVersion LibraryFileVersion(const char *path) {
  ElfFile file;
  file.fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) return FileVersion();
  struct stat status;
  FileVersion version;
  if (fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode)) {
    file.size = static_cast<uint64_t>(status.st_size);
    version = ReadVersion(file);
  }
  close(file.fd);
  return version;
}

int64_t FileModificationSeconds(const char *path) {
  struct stat status;
  if (stat(path, &status) != 0) return 0;
  return static_cast<int64_t>(status.st_mtime);
}

}  // namespace kem
