/*
 * Serves file calls from a vector of named byte buffers, where a file number is the index plus
 * one. MemoryFileReset has to run first, since it gives the first buffer the name that opening
 * looks up. Creating and opening rewind a buffer and mark it open, reading and writing need that
 * mark and advance its single position, and closing clears only the mark. Every table handed out
 * shares these buffers.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kemfuzz {
namespace {

constexpr size_t kMaxDocument = 64u << 20;
constexpr size_t kMaxFiles = 8;
constexpr const char *kMainName = "fuzz.tif";

struct MemoryFile {
  std::string name;
  std::vector<uint8_t> bytes;
  size_t position = 0;
  bool open = false;
};

// The fuzzed document is file number 1; others appear when created.
std::vector<MemoryFile> g_files(1);

// The pointer is good only until g_files grows, so MemCreate looks it up after adding an entry.
MemoryFile *FileOf(int32_t file) {
  if (file < 1 || size_t(file) > g_files.size()) return nullptr;
  return &g_files[size_t(file) - 1];
}

// 0 can mean not found because numbers start at 1.
int32_t NumberOf(const char *name) {
  for (size_t i = 0; i < g_files.size(); ++i)
    if (g_files[i].name == name) return int32_t(i + 1);
  return 0;
}

int32_t KEMAPI MemCreate(const char *name, uint32_t, uint32_t, uint32_t, uint32_t) {
  int32_t number = NumberOf(name);
  if (number == 0) {
    if (g_files.size() == kMaxFiles) return ERR_CREATE;
    g_files.push_back(MemoryFile{name, {}, 0, false});
    number = int32_t(g_files.size());
  }
  MemoryFile *file = FileOf(number);
  // An existing document keeps its number but loses its bytes.
  file->bytes.clear();
  file->position = 0;
  file->open = true;
  return number;
}
int32_t KEMAPI MemDelete(const char *, uint32_t) { return 0; }
int32_t KEMAPI MemOpen(const char *name, uint32_t, uint32_t, uint32_t, uint32_t) {
  int32_t number = NumberOf(name);
  if (number == 0) return ERR_OPEN;
  MemoryFile *file = FileOf(number);
  file->position = 0;
  file->open = true;
  return number;
}
int32_t KEMAPI MemClose(int32_t number) {
  MemoryFile *file = FileOf(number);
  if (file == nullptr) return ERR_CLOSE;
  file->open = false;
  return 0;
}
int32_t KEMAPI MemWrite(int32_t number, const void *data, uint32_t length) {
  MemoryFile *file = FileOf(number);
  if (file == nullptr || !file->open || file->position + length > kMaxDocument) return ERR_WRITE;
  // Writing past the end fills the gap with zeros: 4 bytes at position 20 of a 10-byte file make
  // it 24 long.
  if (file->position + length > file->bytes.size()) file->bytes.resize(file->position + length);
  if (length != 0) std::memcpy(file->bytes.data() + file->position, data, length);
  file->position += length;
  return 0;
}
int32_t KEMAPI MemRead(int32_t number, void *buffer, uint32_t length) {
  MemoryFile *file = FileOf(number);
  if (file == nullptr || !file->open) return ERR_READ;
  // A seek may have gone past the end, where the plain subtraction would wrap; such a read returns
  // 0.
  size_t available = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
  size_t count = std::min<size_t>(available, length);
  if (count != 0) std::memcpy(buffer, file->bytes.data() + file->position, count);
  file->position += count;
  return static_cast<int32_t>(count);
}
int32_t KEMAPI MemSeek(int32_t number, int32_t offset, int32_t origin) {
  MemoryFile *file = FileOf(number);
  if (file == nullptr) return ERR_SEEK;
  int64_t base = origin == 1 ? static_cast<int64_t>(file->position)
                 : origin == 2 ? static_cast<int64_t>(file->bytes.size())
                               : 0;
  // Summed in 64 bits, so the check below sees the true target; it must fit the int32_t returned.
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return ERR_SEEK;
  file->position = static_cast<size_t>(target);
  return static_cast<int32_t>(target);
}

} // namespace

void MemoryFileReset(const uint8_t *data, size_t size) {
  g_files.resize(1);
  g_files[0].name = kMainName;
  g_files[0].bytes.assign(data, data + size);
  g_files[0].position = 0;
  g_files[0].open = false;
}

const std::vector<uint8_t> &MemoryFileBytes() { return g_files[0].bytes; }

IOFns MemoryFileTable() {
  IOFns table{};
  table.stamp = 2;
  table.Create = MemCreate;
  table.Delete = MemDelete;
  table.Open = MemOpen;
  table.Close = MemClose;
  table.Write = MemWrite;
  table.Read = MemRead;
  table.Seek = MemSeek;
  return table;
}

} // namespace kemfuzz
