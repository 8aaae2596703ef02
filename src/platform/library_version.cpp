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
// Note bytes walked at most in one file, over all its note areas: a real
// library has a few notes of a few dozen bytes each.
constexpr uint64_t kNoteWalkBudget = 256 * 1024;
constexpr uint32_t kProgramLoad = 1;     // PT_LOAD
constexpr uint32_t kProgramDynamic = 2;  // PT_DYNAMIC
constexpr uint64_t kDynamicLimit = 1024; // dynamic entries read at most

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

// What a search of the file's notes looks for, and what it may still spend:
// every note header walked counts against one budget for the whole file, so
// that many headers naming one large area of empty notes cost no more than
// one area would.
struct NoteSearch {
  uint32_t type;
  uint8_t *descriptor; // the first bytes of the note's descriptor go here
  uint64_t wanted;     // bytes of the descriptor needed (the note has at least these)
  uint64_t budget = kNoteWalkBudget;
};

// Walks the notes of one note area (length bytes of the file from offset)
// with small reads, so that reading allocates nothing; true when a note of
// the owner and type searched for is among them.
bool SearchNoteArea(const ElfFile &file, uint64_t offset, uint64_t length, uint64_t alignment,
                    NoteSearch *search) {
  static constexpr char kOwner[] = KEM_VERSION_NOTE_NAME;
  if (length > kNoteAreaLimit || offset > file.size || length > file.size - offset) return false;
  alignment = alignment == 8 ? 8 : 4;
  uint64_t at = 0;
  while (length - at >= 12) {
    if (search->budget < 12) return false;
    search->budget -= 12;
    uint8_t header[12];
    if (!ReadAt(file, offset + at, header, sizeof header)) return false;
    uint64_t nameSize = Word(file, header, 4);
    uint64_t descSize = Word(file, header + 4, 4);
    uint64_t type = Word(file, header + 8, 4);
    uint64_t name = at + 12;
    if (nameSize > length - name) return false;
    uint64_t desc = AlignUp(name + nameSize, alignment);
    if (desc > length || descSize > length - desc) return false;
    if (type == search->type && nameSize == sizeof kOwner && descSize >= search->wanted) {
      uint8_t owner[sizeof kOwner];
      if (ReadAt(file, offset + name, owner, sizeof owner) &&
          std::memcmp(owner, kOwner, sizeof kOwner) == 0 &&
          ReadAt(file, offset + desc, search->descriptor, search->wanted)) {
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

bool SearchTable(const ElfFile &file, const HeaderTable &table, NoteSearch *search) {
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
  for (uint64_t i = 0; i < count && search->budget >= 12; ++i) {
    if (!ReadAt(file, table.offset + i * table.entrySize, header, table.entrySize)) return false;
    if (Word(file, header + typeAt, 4) != table.noteType) continue;
    if (SearchNoteArea(file, Word(file, header + offsetAt, wide), Word(file, header + sizeAt, wide),
                       Word(file, header + alignAt, wide), search)) {
      return true;
    }
  }
  return false;
}

// The ELF header's two tables; false when the file is no ELF file.
bool ReadTables(ElfFile &file, HeaderTable *segments, HeaderTable *sections) {
  uint8_t ident[64] = {};
  if (!ReadAt(file, 0, ident, 52)) return false;
  if (std::memcmp(ident, "\177ELF", 4) != 0 || (ident[4] != 1 && ident[4] != 2) ||
      (ident[5] != 1 && ident[5] != 2)) {
    return false;
  }
  file.is64 = ident[4] == 2;
  file.bigEndian = ident[5] == 2;
  if (file.is64 && !ReadAt(file, 0, ident, 64)) return false;
  // ELF header fields: e_phoff, e_shoff, then e_phentsize, e_phnum,
  // e_shentsize, e_shnum.
  const int wide = file.is64 ? 8 : 4;
  uint64_t phoff = Word(file, ident + (file.is64 ? 32 : 28), wide);
  uint64_t shoff = Word(file, ident + (file.is64 ? 40 : 32), wide);
  const uint8_t *counts = ident + (file.is64 ? 54 : 42);
  *segments = HeaderTable{phoff, Word(file, counts, 2), Word(file, counts + 2, 2), kProgramNote};
  *sections = HeaderTable{shoff, Word(file, counts + 4, 2), Word(file, counts + 6, 2), kSectionNote};
  return true;
}

bool FindNote(ElfFile &file, NoteSearch *search) {
  HeaderTable segments, sections;
  return ReadTables(file, &segments, &sections) &&
         (SearchTable(file, segments, search) || SearchTable(file, sections, search));
}

FileVersion ReadVersion(ElfFile &file) {
  uint8_t words[8];
  NoteSearch search{KEM_VERSION_NOTE_TYPE, words, sizeof words};
  FileVersion version;
  if (!FindNote(file, &search)) return version;
  version.mostSignificant = static_cast<uint32_t>(Word(file, words, 4));
  version.leastSignificant = static_cast<uint32_t>(Word(file, words + 4, 4));
  return version;
}

// The file offset of virtual address address, through the loaded segments.
bool FileOffsetOf(const ElfFile &file, const HeaderTable &segments, uint64_t address,
                  uint64_t *offset) {
  const int wide = file.is64 ? 8 : 4;
  uint64_t count = segments.count < kTableLimit ? segments.count : kTableLimit;
  uint8_t header[256];
  for (uint64_t i = 0; i < count; ++i) {
    if (!ReadAt(file, segments.offset + i * segments.entrySize, header, segments.entrySize))
      return false;
    if (Word(file, header, 4) != kProgramLoad) continue;
    uint64_t fileOffset = Word(file, header + (file.is64 ? 8 : 4), wide);
    uint64_t start = Word(file, header + (file.is64 ? 16 : 8), wide);
    uint64_t size = Word(file, header + (file.is64 ? 32 : 16), wide);
    if (address >= start && address - start < size) {
      *offset = fileOffset + (address - start);
      return true;
    }
  }
  return false;
}

// The first bytes of the library's own name (DT_SONAME), zero-ended; empty
// when it has none or the dynamic segment cannot be read.
void ReadSoname(ElfFile &file, char *out, size_t size) {
  out[0] = '\0';
  HeaderTable segments, sections;
  if (!ReadTables(file, &segments, &sections) || segments.entrySize < (file.is64 ? 56u : 32u) ||
      segments.entrySize > 256) {
    return;
  }
  const int wide = file.is64 ? 8 : 4;
  uint64_t count = segments.count < kTableLimit ? segments.count : kTableLimit;
  uint8_t header[256];
  uint64_t dynamicAt = 0, dynamicSize = 0;
  for (uint64_t i = 0; i < count && dynamicSize == 0; ++i) {
    if (!ReadAt(file, segments.offset + i * segments.entrySize, header, segments.entrySize)) return;
    if (Word(file, header, 4) != kProgramDynamic) continue;
    dynamicAt = Word(file, header + (file.is64 ? 8 : 4), wide);
    dynamicSize = Word(file, header + (file.is64 ? 32 : 16), wide);
  }
  uint64_t strtab = 0, soname = 0;
  bool haveTable = false, haveName = false;
  uint64_t entries = dynamicSize / (2u * wide);
  if (entries > kDynamicLimit) entries = kDynamicLimit;
  for (uint64_t i = 0; i < entries; ++i) {
    uint8_t entry[16];
    if (!ReadAt(file, dynamicAt + i * 2u * wide, entry, 2u * wide)) return;
    uint64_t tag = Word(file, entry, wide), value = Word(file, entry + wide, wide);
    if (tag == 0) break; // DT_NULL
    if (tag == 5) haveTable = true, strtab = value; // DT_STRTAB
    if (tag == 14) haveName = true, soname = value; // DT_SONAME
  }
  uint64_t at = 0;
  if (!haveTable || !haveName || !FileOffsetOf(file, segments, strtab, &at) ||
      soname > file.size || at > file.size - soname) {
    return;
  }
  uint64_t length = file.size - at - soname < size - 1 ? file.size - at - soname : size - 1;
  if (!ReadAt(file, at + soname, out, length)) return;
  out[length] = '\0';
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

bool LibraryIsThisLibrary(const char *path) {
  ElfFile file;
  file.fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) return false;
  struct stat status;
  bool copy = false;
  if (fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode)) {
    file.size = static_cast<uint64_t>(status.st_size);
    static constexpr char kIdentity[] = "Image File I/O Library\0KEMTIFF";
    uint8_t texts[sizeof kIdentity];
    NoteSearch search{KEM_VERSION_TEXTS_NOTE_TYPE, texts, sizeof texts};
    copy = FindNote(file, &search) && std::memcmp(texts, kIdentity, sizeof kIdentity) == 0;
    if (!copy) {
      static constexpr char kSoname[] = "libkemtiffn.so";
      char soname[32];
      ReadSoname(file, soname, sizeof soname);
      size_t prefix = sizeof kSoname - 1;
      copy = std::strncmp(soname, kSoname, prefix) == 0 &&
             (soname[prefix] == '\0' || soname[prefix] == '.');
    }
  }
  close(file.fd);
  return copy;
}

int64_t FileModificationSeconds(const char *path) {
  struct stat status;
  if (stat(path, &status) != 0) return 0;
  return static_cast<int64_t>(status.st_mtime);
}

}  // namespace kem
