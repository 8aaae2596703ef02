// The block cache of a URL file (url_cache.h).
#include "platform/url_cache.h"

#include <cstring>

#include "platform/memory.h"

namespace kem {
namespace {

// The slot holding the block that starts at blockStart, or -1.
int FindBlock(const UrlBlockCache *cache, int64_t blockStart) {
  for (uint32_t slot = 0; slot < kUrlCacheBlocks; ++slot) {
    if (cache->blockStart[slot] == blockStart) return static_cast<int>(slot);
  }
  return -1;
}

// A strict comparison keeps the lowest slot when stamps are equal.
uint32_t LeastRecentlyUsed(const UrlBlockCache *cache) {
  uint32_t oldest = 0;
  for (uint32_t slot = 1; slot < kUrlCacheBlocks; ++slot) {
    if (cache->lastUse[slot] < cache->lastUse[oldest]) oldest = slot;
  }
  return oldest;
}

// How many blocks to fetch for a miss at block: more when the reading goes
// on where the last run ended; never blocks already held, never past the end.
uint32_t RunLength(const UrlBlockCache *cache, int64_t block, int64_t size) {
  uint32_t run = 1;
  // A miss at block 10 with a run of 1 leaves nextRunBlock at 11; a miss there fetches 2 blocks,
  // and the next one, at 13, fetches 4, until the cap or a held block cuts the run.
  if (block == cache->nextRunBlock) {
    run = cache->runBlocks * 2;
    if (run > kUrlLongestRun) run = kUrlLongestRun;
  }
  for (uint32_t next = 1; next < run; ++next) {
    int64_t start = (block + next) * kUrlBlockSize;
    if ((size >= 0 && start >= size) || FindBlock(cache, start) >= 0) return next;
  }
  return run;
}

} // namespace

bool UrlCacheInit(UrlBlockCache *cache) {
  *cache = UrlBlockCache{};
  cache->blocks = static_cast<uint8_t *>(RawAlloc(size_t{kUrlCacheBlocks} * kUrlBlockSize, false));
  // A run is fetched into one contiguous buffer because the slots it is then spread over need not
  // be adjacent.
  cache->staging = static_cast<uint8_t *>(RawAlloc(size_t{kUrlLongestRun} * kUrlBlockSize, false));
  if (cache->blocks == nullptr || cache->staging == nullptr) {
    UrlCacheRelease(cache);
    return false;
  }
  // Block starts are never negative, so -1 matches no lookup; a 0 here would pass for the
  // document's first block.
  for (int64_t &start : cache->blockStart) start = -1;
  return true;
}

void UrlCacheRelease(UrlBlockCache *cache) {
  RawFree(cache->blocks);
  RawFree(cache->staging);
  *cache = UrlBlockCache{};
}

// The offset must be a multiple of kUrlBlockSize, since lookups compare exact block starts. A
// block already held is overwritten in its slot, so no start appears twice.
void UrlCacheStore(UrlBlockCache *cache, int64_t offset, const uint8_t *bytes, uint32_t length) {
  for (uint32_t done = 0; done < length; done += kUrlBlockSize) {
    int64_t start = offset + done;
    int found = FindBlock(cache, start);
    uint32_t slot = found >= 0 ? static_cast<uint32_t>(found) : LeastRecentlyUsed(cache);
    uint32_t take = length - done < kUrlBlockSize ? length - done : kUrlBlockSize;
    memcpy(cache->blocks + size_t{slot} * kUrlBlockSize, bytes + done, take);
    cache->blockStart[slot] = start;
    cache->blockLength[slot] = take;
    cache->lastUse[slot] = ++cache->useClock;
  }
}

// A miss copies nothing itself: it stores the fetched run and goes round again, where the same
// position is now a hit. A negative size means the end is unknown. A failed fetch returns -1 even
// if earlier blocks were already copied.
int64_t UrlCacheRead(UrlBlockCache *cache, int64_t offset, uint8_t *out, uint32_t length,
                     int64_t size, UrlFetchFunction fetch, void *context) {
  uint32_t copied = 0;
  while (copied < length) {
    int64_t position = offset + copied;
    if (size >= 0 && position >= size) break;
    int64_t block = position / kUrlBlockSize;
    int64_t blockStart = block * kUrlBlockSize;
    int slot = FindBlock(cache, blockStart);
    if (slot >= 0) {
      int64_t within = position - blockStart;
      // After a short block is used up, position still lies inside it, and this ends the read.
      if (within >= cache->blockLength[slot]) break; // the document ends in this block
      uint32_t available = cache->blockLength[slot] - static_cast<uint32_t>(within);
      uint32_t take = available < length - copied ? available : length - copied;
      memcpy(out + copied, cache->blocks + size_t(slot) * kUrlBlockSize + within, take);
      cache->lastUse[slot] = ++cache->useClock;
      copied += take;
      continue;
    }
    uint32_t run = RunLength(cache, block, size);
    int64_t want = int64_t{run} * kUrlBlockSize;
    if (size >= 0 && size - blockStart < want) want = size - blockStart;
    int64_t got = fetch(context, blockStart, cache->staging, static_cast<uint32_t>(want));
    if (got < 0) return -1;
    // Set only after a successful fetch, so a retry after a failure asks for the same run.
    cache->nextRunBlock = block + run;
    cache->runBlocks = run;
    // With nothing stored, the same block would miss again without end.
    if (got == 0) break;
    UrlCacheStore(cache, blockStart, cache->staging, static_cast<uint32_t>(got));
  }
  return copied;
}

} // namespace kem
