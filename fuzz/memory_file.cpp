#include "memory_file.h"

#include <algorithm>
#include <cstring>

namespace kemfuzz {
namespace {

constexpr size_t kMaxDocument = 64u << 20;
std::vector<uint8_t> g_bytes;
size_t g_position = 0;
bool g_open = false;

int32_t KEMAPI MemCreate(const char *, uint32_t, uint32_t, uint32_t, uint32_t) {
  g_bytes.clear();
  g_position = 0;
  g_open = true;
  return 1;
}
int32_t KEMAPI MemDelete(const char *, uint32_t) { return 0; }
int32_t KEMAPI MemOpen(const char *, uint32_t, uint32_t, uint32_t, uint32_t) {
  g_position = 0;
  g_open = true;
  return 1;
}
int32_t KEMAPI MemClose(int32_t) {
  g_open = false;
  return 0;
}
int32_t KEMAPI MemWrite(int32_t, const void *data, uint32_t length) {
  if (!g_open || g_position + length > kMaxDocument) return ERR_WRITE;
  if (g_position + length > g_bytes.size()) g_bytes.resize(g_position + length);
  if (length != 0) std::memcpy(g_bytes.data() + g_position, data, length);
  g_position += length;
  return 0;
}
int32_t KEMAPI MemRead(int32_t, void *buffer, uint32_t length) {
  if (!g_open) return ERR_READ;
  size_t available = g_position < g_bytes.size() ? g_bytes.size() - g_position : 0;
  size_t count = std::min<size_t>(available, length);
  if (count != 0) std::memcpy(buffer, g_bytes.data() + g_position, count);
  g_position += count;
  return static_cast<int32_t>(count);
}
int32_t KEMAPI MemSeek(int32_t, int32_t offset, int32_t origin) {
  int64_t base = origin == 1 ? static_cast<int64_t>(g_position)
                 : origin == 2 ? static_cast<int64_t>(g_bytes.size())
                               : 0;
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return ERR_SEEK;
  g_position = static_cast<size_t>(target);
  return static_cast<int32_t>(target);
}

} // namespace

void MemoryFileReset(const uint8_t *data, size_t size) {
  g_bytes.assign(data, data + size);
  g_position = 0;
  g_open = false;
}

const std::vector<uint8_t> &MemoryFileBytes() { return g_bytes; }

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
