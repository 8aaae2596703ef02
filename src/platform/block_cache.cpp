// The block cache of an open file (block_cache.h).
#include "platform/block_cache.h"

#include <cstring>

#include "platform/memory.h"

namespace kem {
namespace {

uint8_t *SlotBytes(const BlockCache *cache, uint32_t slot) {
  return cache->blocks + size_t{slot} * cache->shape.blockSize;
}

// The slot holding the block that starts at blockStart, or -1.
int FindBlock(const BlockCache *cache, int64_t blockStart) {
  for (uint32_t slot = 0; slot < cache->shape.blocks; ++slot) {
    if (cache->blockStart[slot] == blockStart) return static_cast<int>(slot);
  }
  return -1;
}

// Takes count neighbouring slots for new blocks, in turn round the slots:
// the blocks held longest make room first, and a run always lies in
// neighbouring slots, so it is fetched straight into them and its bytes are
// never copied twice.
uint32_t TakeSlots(BlockCache *cache, uint32_t count) {
  if (cache->nextSlot + count > cache->shape.blocks) cache->nextSlot = 0;
  const uint32_t first = cache->nextSlot;
  cache->nextSlot += count;
  return first;
}

// How many blocks to fetch for a miss at block: more when the reading goes
// on where the last run ended; never blocks already held, never past the end.
uint32_t RunLength(const BlockCache *cache, int64_t block, int64_t size) {
  const int64_t blockSize = cache->shape.blockSize, blockStart = block * blockSize;
  uint32_t run = block == cache->nextRunBlock ? cache->runBlocks * 2 : 1;
  if (run > cache->shape.longestRun) run = cache->shape.longestRun;
  // The run stops before the first block after block that is held, or that
  // starts at or past the end: one look at each slot.
  int64_t end = blockStart + run * blockSize;
  if (size >= 0 && size > blockStart && size < end) end = (size + blockSize - 1) / blockSize * blockSize;
  for (uint32_t slot = 0; slot < cache->shape.blocks; ++slot) {
    const int64_t start = cache->blockStart[slot];
    if (start > blockStart && start < end) end = start;
  }
  return uint32_t((end - blockStart) / blockSize);
}

// Fetches want bytes from blockStart into neighbouring slots and keeps them;
// held is the slot that holds the block short (a file that grows), or -1.
// The count fetched, or -1; *first is the slot of the first block.
int64_t FetchBlocks(BlockCache *cache, int64_t blockStart, uint32_t want, int held, uint32_t *first) {
  const uint32_t blockSize = cache->shape.blockSize;
  const uint32_t count = (want + blockSize - 1) / blockSize;
  if (held >= 0) cache->blockStart[held] = -1; // the short copy goes
  *first = TakeSlots(cache, count);
  // What a failed fetch leaves there is not the blocks.
  for (uint32_t slot = *first; slot < *first + count; ++slot) cache->blockStart[slot] = -1;
  int64_t got = cache->fetch(cache->context, blockStart, SlotBytes(cache, *first), want);
  for (uint32_t done = 0, slot = *first; got > 0 && done < uint64_t(got); done += blockSize, ++slot) {
    cache->blockStart[slot] = blockStart + done;
    cache->blockLength[slot] = uint64_t(got) - done < blockSize ? uint32_t(got - done) : blockSize;
  }
  return got;
}

// Fetches the run that begins with block, a miss (held: the slot holding it
// short, or -1): the count fetched, or -1; *first is the slot of block.
int64_t FetchMiss(BlockCache *cache, int64_t block, int64_t size, int held, uint32_t *first) {
  const int64_t blockStart = block * cache->shape.blockSize;
  uint32_t run = RunLength(cache, block, size);
  int64_t want = int64_t{run} * cache->shape.blockSize;
  if (size >= 0 && size - blockStart < want) want = size - blockStart;
  int64_t got = FetchBlocks(cache, blockStart, static_cast<uint32_t>(want), held, first);
  if (got < 0) return -1;
  cache->nextRunBlock = block + run;
  cache->runBlocks = run;
  return got;
}

} // namespace

bool BlockCacheInit(BlockCache *cache, BlockCacheShape shape, BlockFetchFunction fetch,
                    void *context, uint8_t *storage) {
  *cache = BlockCache{};
  if (shape.longestRun > shape.blocks) shape.longestRun = shape.blocks; // a run fits the slots
  cache->shape = shape;
  cache->fetch = fetch;
  cache->context = context;
  cache->blocks = storage;
  if (storage == nullptr) {
    cache->ownsBlocks = true;
    cache->blocks = static_cast<uint8_t *>(RawAlloc(size_t{shape.blocks} * shape.blockSize, false));
    if (cache->blocks == nullptr) {
      *cache = BlockCache{};
      return false;
    }
  }
  BlockCacheForget(cache);
  return true;
}

void BlockCacheRelease(BlockCache *cache) {
  if (cache->ownsBlocks) RawFree(cache->blocks);
  *cache = BlockCache{};
}

void BlockCacheForget(BlockCache *cache) {
  for (int64_t &start : cache->blockStart) start = -1;
}

void BlockCacheForgetRange(BlockCache *cache, int64_t offset, uint64_t length) {
  for (uint32_t slot = 0; slot < cache->shape.blocks; ++slot) {
    int64_t start = cache->blockStart[slot];
    if (start >= 0 && start < offset + int64_t(length) && offset < start + cache->blockLength[slot])
      cache->blockStart[slot] = -1;
  }
}

void BlockCacheStore(BlockCache *cache, int64_t offset, const uint8_t *bytes, uint32_t length) {
  uint32_t blockSize = cache->shape.blockSize;
  for (uint32_t done = 0; done < length; done += blockSize) {
    int64_t start = offset + done;
    int found = FindBlock(cache, start);
    uint32_t slot = found >= 0 ? static_cast<uint32_t>(found) : TakeSlots(cache, 1);
    uint32_t take = length - done < blockSize ? length - done : blockSize;
    memcpy(SlotBytes(cache, slot), bytes + done, take);
    cache->blockStart[slot] = start;
    cache->blockLength[slot] = take;
  }
}

int64_t BlockCacheRead(BlockCache *cache, int64_t offset, uint8_t *out, uint32_t length,
                       int64_t size) {
  uint32_t blockSize = cache->shape.blockSize;
  uint32_t copied = 0;
  while (copied < length) {
    int64_t position = offset + copied;
    if (size >= 0 && position >= size) break;
    int64_t block = position / blockSize;
    int64_t blockStart = block * blockSize;
    int slot = FindBlock(cache, blockStart);
    int64_t within = position - blockStart;
    // A short block ends a file of known size; a file that may grow is
    // asked again past it.
    if (slot >= 0 && within >= cache->blockLength[slot] && size >= 0) break;
    if (slot >= 0 && within < cache->blockLength[slot]) {
      uint32_t available = cache->blockLength[slot] - static_cast<uint32_t>(within);
      uint32_t take = available < length - copied ? available : length - copied;
      memcpy(out + copied, SlotBytes(cache, static_cast<uint32_t>(slot)) + within, take);
      copied += take;
      continue;
    }
    uint32_t first = 0;
    int64_t got = FetchMiss(cache, block, size, slot, &first);
    if (got < 0) return -1;
    if (blockStart + got <= position) break; // the file ends before the position
  }
  return copied;
}

const uint8_t *BlockCacheView(BlockCache *cache, int64_t offset, int64_t size, uint32_t *available) {
  *available = 0;
  if (offset < 0 || (size >= 0 && offset >= size)) return nullptr;
  const uint32_t blockSize = cache->shape.blockSize;
  const int64_t block = offset / blockSize, blockStart = block * blockSize;
  const int64_t within = offset - blockStart;
  int slot = FindBlock(cache, blockStart);
  if (slot < 0 || within >= cache->blockLength[slot]) {
    if (slot >= 0 && size >= 0) return nullptr; // a short block ends a file of known size
    uint32_t first = 0;
    if (FetchMiss(cache, block, size, slot, &first) <= 0) return nullptr; // failed, or nothing there
    slot = int(first);
    if (within >= cache->blockLength[slot]) return nullptr;
  }
  // A run lies in neighbouring slots: the view reaches over every whole
  // block of it that follows.
  uint32_t last = uint32_t(slot);
  while (last + 1 < cache->shape.blocks && cache->blockLength[last] == blockSize &&
         cache->blockStart[last + 1] == cache->blockStart[last] + blockSize) {
    ++last;
  }
  *available = (last - uint32_t(slot)) * blockSize + cache->blockLength[last] -
               static_cast<uint32_t>(within);
  return SlotBytes(cache, static_cast<uint32_t>(slot)) + within;
}

void BlockCacheWrite(BlockCache *cache, int64_t offset, const uint8_t *data, uint32_t length) {
  for (uint32_t slot = 0; slot < cache->shape.blocks; ++slot) {
    int64_t start = cache->blockStart[slot];
    if (start < 0) continue;
    int64_t end = start + cache->blockLength[slot];
    int64_t from = offset > start ? offset : start;
    int64_t to = offset + length < end ? offset + length : end;
    if (from < to) {
      memcpy(SlotBytes(cache, slot) + (from - start), data + (from - offset),
             static_cast<size_t>(to - from));
    }
  }
}

} // namespace kem
