// The two readers of driver files: a fuzz input is parsed as the text of a
// driver file (ParseDriverFile, and DriverLibraryLoad on a folder holding it
// as the only file, so that no library it names can load), and its version
// note is looked for as in a library file (LibraryFileVersion, reading the
// input from a memory file).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/driver_library.h"
#include "platform/library_version.h"

namespace kemfuzz {
namespace {

int LibraryFile() {
  static int fd = memfd_create("kemtiffn-fuzz.so", 0);
  return fd;
}

std::string g_folder;

void RemoveFolder() {
  unlink((g_folder + "/DRIVER.KMJ").c_str());
  rmdir(g_folder.c_str());
}

// A folder of this process's own for the driver file, removed at exit.
const std::string &DriverFolder() {
  if (g_folder.empty()) {
    char name[] = "/tmp/kemtiffn-fuzz-driver-XXXXXX";
    const char *made = mkdtemp(name);
    if (made == nullptr) std::abort();
    g_folder = made;
    std::atexit(RemoveFolder);
  }
  return g_folder;
}

bool WriteAll(int fd, const uint8_t *data, size_t size) {
  return ftruncate(fd, 0) == 0 && (size == 0 || pwrite(fd, data, size, 0) == ssize_t(size));
}

} // namespace

void RunOne(const uint8_t *data, size_t size) {
  // An exact copy, so that a read past the text is seen.
  std::vector<char> text(data, data + size);
  char library[NAME_MAX + 1];
  kem::ParseDriverFile(text.data(), text.size(), library, sizeof library);

  const std::string path = DriverFolder() + "/DRIVER.KMJ";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    bool written = WriteAll(fd, data, size);
    close(fd);
    void *loaded = written ? kem::DriverLibraryLoad(DriverFolder().c_str(), "driver.kmj") : nullptr;
    if (loaded != nullptr) {
      std::fprintf(stderr, "driver files: a library loaded from a folder holding none\n");
      std::abort();
    }
  }

  int memory = LibraryFile();
  if (memory >= 0 && WriteAll(memory, data, size)) {
    kem::LibraryFileVersion(("/proc/self/fd/" + std::to_string(memory)).c_str());
  }
}

namespace {

// ELF bytes in either byte order.
struct ElfWriter {
  bool bigEndian;
  std::vector<uint8_t> bytes;
  void Put(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      int shift = 8 * (bigEndian ? width - 1 - i : i);
      bytes.push_back(uint8_t(value >> shift));
    }
  }
  void PutNote(const char *owner, uint32_t type, std::vector<uint32_t> words) {
    uint32_t nameSize = uint32_t(std::strlen(owner) + 1);
    Put(nameSize, 4);
    Put(4 * words.size(), 4);
    Put(type, 4);
    for (uint32_t i = 0; i < ((nameSize + 3) & ~3u); ++i)
      bytes.push_back(i < nameSize ? uint8_t(owner[i]) : 0);
    for (uint32_t word : words) Put(word, 4);
  }
};

// A library file with a build-id note and then the version note, found
// through a note segment (program header) or a note section.
std::vector<uint8_t> ElfWithNote(bool is64, bool bigEndian, bool inSection) {
  ElfWriter elf{bigEndian, {}};
  const int wide = is64 ? 8 : 4;
  const uint64_t headerSize = is64 ? 64 : 52;
  const uint64_t tableEntry = inSection ? (is64 ? 64 : 40) : (is64 ? 56 : 32);
  const uint64_t entries = inSection ? 2 : 1; // sections start with the null one
  const uint64_t notesAt = headerSize + tableEntry * entries;
  ElfWriter notes{bigEndian, {}};
  notes.PutNote("GNU", 3, {1, 2, 3, 4, 5});
  notes.PutNote("KEMSOFT", 1, {(2u << 16) | 7u, (30u << 16) | 1u});
  const uint64_t notesSize = notes.bytes.size();

  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', uint8_t(is64 ? 2 : 1), uint8_t(bigEndian ? 2 : 1), 1};
  elf.bytes.assign(ident, ident + 16);
  elf.Put(3, 2);  // a shared object
  elf.Put(62, 2);
  elf.Put(1, 4);
  elf.Put(0, wide);                                  // entry
  elf.Put(inSection ? 0 : headerSize, wide);         // program headers
  elf.Put(inSection ? headerSize : 0, wide);         // section headers
  elf.Put(0, 4);                                     // flags
  elf.Put(headerSize, 2);
  elf.Put(inSection ? 0 : tableEntry, 2);
  elf.Put(inSection ? 0 : 1, 2);
  elf.Put(inSection ? tableEntry : 0, 2);
  elf.Put(inSection ? 2 : 0, 2);
  elf.Put(0, 2);
  if (inSection) {
    elf.bytes.resize(elf.bytes.size() + tableEntry, 0); // the null section
    elf.Put(0, 4);                                      // name
    elf.Put(7, 4);                                      // a note section
    elf.Put(2, wide);                                   // flags
    elf.Put(0, wide);                                   // address
    elf.Put(notesAt, wide);
    elf.Put(notesSize, wide);
    elf.Put(0, 4);
    elf.Put(0, 4);
    elf.Put(4, wide);                                   // alignment
    elf.Put(0, wide);
  } else {
    elf.Put(4, 4); // a note segment
    if (is64) elf.Put(4, 4); // flags
    elf.Put(notesAt, wide);
    elf.Put(0, wide);
    elf.Put(0, wide);
    elf.Put(notesSize, wide);
    elf.Put(notesSize, wide);
    if (!is64) elf.Put(4, 4); // flags
    elf.Put(4, wide);         // alignment
  }
  elf.bytes.insert(elf.bytes.end(), notes.bytes.begin(), notes.bytes.end());
  return elf.bytes;
}

std::vector<uint8_t> Text(const char *text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

} // namespace

std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> seeds = {
      Text("libkemtiffn.so.1\n"),
      Text("# The driver\n; another comment\n\n  \tDRIVER.KMJ \r\n"),
      Text("lib/escape.so\n"),
      Text(".."),
      Text("   \n\t\n"),
      Text(std::string(300, 'n').c_str()),
  };
  for (bool is64 : {false, true})
    for (bool bigEndian : {false, true})
      for (bool inSection : {false, true}) seeds.push_back(ElfWithNote(is64, bigEndian, inSection));
  return seeds;
}

} // namespace kemfuzz
