// The block cache of a URL file served by byte ranges.
//
// Opening a document and walking its pages reads a few bytes at scattered
// offsets (an entry count, a next link); each such read costs one request for
// the aligned block around it. A miss at the block right after the last
// fetched run continues a sequential read, and the run doubles (up to
// kUrlLongestRun blocks), so that directories lying close together and page
// data read in small pieces take few requests. Blocks are replaced least
// recently used first.
#pragma once

#include <cstdint>

namespace kem {

// A scattered read costs one block: 4 KiB holds a typical directory with its
// values, and a page walk over a document whose directories lie far apart
// fetches 4 KiB a page (8 KiB blocks doubled the bytes of such a walk for the
// same number of requests). A sequential read grows to runs of 128 KiB.
inline constexpr uint32_t kUrlBlockSize = 4096;
inline constexpr uint32_t kUrlCacheBlocks = 64;
inline constexpr uint32_t kUrlLongestRun = 32;

// Fills buffer with up to length bytes of the document at offset: the count
// (short only at the end of the document), or -1 when the fetch failed.
using UrlFetchFunction = int64_t (*)(void *context, int64_t offset, uint8_t *buffer,
                                     uint32_t length);

struct UrlBlockCache {
  uint8_t *blocks = nullptr;  // kUrlCacheBlocks blocks of kUrlBlockSize bytes
  uint8_t *staging = nullptr; // one run: kUrlLongestRun blocks
  int64_t blockStart[kUrlCacheBlocks] = {}; // offset of the block held; -1 none
  uint32_t blockLength[kUrlCacheBlocks] = {};
  uint64_t lastUse[kUrlCacheBlocks] = {};
  uint64_t useClock = 0;
  int64_t nextRunBlock = -1; // index of the block after the last run fetched
  uint32_t runBlocks = 0;    // blocks in that run
};

// False when memory is exhausted (nothing is then held).
bool UrlCacheInit(UrlBlockCache *cache);
void UrlCacheRelease(UrlBlockCache *cache);

// Keeps length bytes of the document from offset (a multiple of the block
// size), as fetched: the document ends within the last block when it is short.
void UrlCacheStore(UrlBlockCache *cache, int64_t offset, const uint8_t *bytes, uint32_t length);

// Up to length bytes at offset of a document of size bytes (-1: unknown),
// through the cache; misses call fetch. The count, short only at the end, or
// -1 when a fetch failed.
int64_t UrlCacheRead(UrlBlockCache *cache, int64_t offset, uint8_t *out, uint32_t length,
                     int64_t size, UrlFetchFunction fetch, void *context);

} // namespace kem
