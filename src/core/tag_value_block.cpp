// Growing, trimming and releasing the value block of a value record (tag_value_block.h).
#include "core/tag_value_block.h"

#include <cstring>

#include "platform/memory.h"

namespace kem {
namespace {

// Below this the spare room is not worth a reallocation.
constexpr uint32_t kMinimumRoom = 16;

} // namespace

bool ValueBlockReserve(ValueRecord &record, uint32_t bytes) {
  if (record.block != nullptr && bytes <= record.capacity) return true;
  uint32_t oldRoom = record.block == nullptr ? 0 : record.capacity;
  // Doubling keeps appending one element at a time amortized constant.
  uint64_t room = uint64_t(oldRoom) * 2;
  if (room < bytes) room = bytes;
  if (room < kMinimumRoom) room = kMinimumRoom;
  if (room > UINT32_MAX) room = UINT32_MAX;
  void *block = record.block == nullptr ? MemAlloc(static_cast<uint32_t>(room), 0)
                                        : RawRealloc(record.block, room);
  if (block == nullptr) return false;
  record.block = static_cast<uint8_t *>(block);
  std::memset(record.block + oldRoom, 0, room - oldRoom);
  record.capacity = static_cast<uint32_t>(room);
  return true;
}

void ValueBlockTrim(ValueRecord &record, uint32_t bytes) {
  if (record.block == nullptr || record.capacity <= kMinimumRoom) return;
  if (bytes >= record.capacity / 4) return;
  uint32_t room = bytes < kMinimumRoom ? kMinimumRoom : bytes;
  void *block = RawRealloc(record.block, room);
  if (block == nullptr) return;
  record.block = static_cast<uint8_t *>(block);
  record.capacity = room;
}

void ValueBlockRelease(ValueRecord &record) {
  if (record.block != nullptr) MemFree(record.block);
  record.block = nullptr;
  record.capacity = 0;
}

} // namespace kem
