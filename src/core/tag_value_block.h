// The value block of a value record: element bytes behind element 0, with
// spare room so that a value grown one element at a time is not copied at
// every step. Internal to the tag object and its byte-string form.
#pragma once

#include <cstdint>

#include "core/tag.h"

namespace kem {

// Bytes of the block that are both meaningful and really there. count and
// size can claim more (a deferred value records the file's shape only), so
// every read and write of a block stays within this.
inline uint32_t BlockBytes(const ValueRecord &record) {
  if (record.block == nullptr) return 0;
  return record.size < record.capacity ? record.size : record.capacity;
}

// Makes the block hold at least `bytes` bytes, growing geometrically; room
// that is new is zero-filled. The block may move. False when memory is
// exhausted; the record is then unchanged.
bool ValueBlockReserve(ValueRecord &record, uint32_t bytes);

// Gives back spare room when the block has become much larger than `bytes`.
// Best effort: a failure keeps the larger block.
void ValueBlockTrim(ValueRecord &record, uint32_t bytes);

// Releases the block; block null, capacity 0, size untouched.
void ValueBlockRelease(ValueRecord &record);

} // namespace kem
