// A cache of aligned blocks of an open file, shared by every kind of file:
// misses call the kind's fetch function (pread for a local file, one range
// request for a URL), and the shape (block size, number of blocks, longest
// run) is the kind's.
//
// Opening a document and walking its pages reads a few bytes at scattered
// offsets (an entry count, a next link); each such read costs one fetch of
// the aligned block around it. A miss at the block right after the last
// fetched run continues a sequential read, and the run doubles (up to the
// shape's longest run), so that directories lying close together and page
// data read in small pieces take few fetches.
// Slots are taken in turn, so the blocks held longest make room first and a
// run is fetched straight into neighbouring slots.
#pragma once

#include <cstdint>

namespace kem {

inline constexpr uint32_t kBlockCacheMostBlocks = 64;

// Fills buffer with up to length bytes of the file at offset: the count
// (short only at the end of the file), or -1 when the fetch failed (errno,
// where the kind has one, tells why).
using BlockFetchFunction = int64_t (*)(void *context, int64_t offset, uint8_t *buffer,
                                       uint32_t length);

struct BlockCacheShape {
  uint32_t blockSize = 0;
  uint32_t blocks = 0;     // 1 to kBlockCacheMostBlocks
  uint32_t longestRun = 1; // blocks one miss may fetch (at most blocks); 1 fetches block by block
};

struct BlockCache {
  BlockCacheShape shape;
  BlockFetchFunction fetch = nullptr;
  void *context = nullptr;
  uint8_t *blocks = nullptr;  // shape.blocks blocks of shape.blockSize bytes
  bool ownsBlocks = false;    // blocks were allocated here
  int64_t blockStart[kBlockCacheMostBlocks] = {}; // offset of the block held; -1 none
  uint32_t blockLength[kBlockCacheMostBlocks] = {};
  uint32_t nextSlot = 0;     // where the next new blocks go (slots are taken in turn)
  int64_t nextRunBlock = -1; // index of the block after the last run fetched
  uint32_t runBlocks = 0;    // blocks in that run
};

// Sets the cache up empty. storage, when not null, holds the blocks (the
// caller's, shape.blocks * shape.blockSize bytes); otherwise they are
// allocated. False when memory is exhausted (nothing is then held).
bool BlockCacheInit(BlockCache *cache, BlockCacheShape shape, BlockFetchFunction fetch,
                    void *context, uint8_t *storage);
void BlockCacheRelease(BlockCache *cache);

// Keeps length bytes of the file from offset (a multiple of the block size),
// as fetched: the file ends within the last block when it is short.
void BlockCacheStore(BlockCache *cache, int64_t offset, const uint8_t *bytes, uint32_t length);

// Up to length bytes at offset through the cache; misses call the fetch
// function. size is the file's size when it cannot change (a short block then
// marks its end), or -1 for a file that may grow (a read past a short block
// fetches it again). The count, short only at the end, or -1 when a fetch
// failed.
int64_t BlockCacheRead(BlockCache *cache, int64_t offset, uint8_t *out, uint32_t length,
                       int64_t size);

// The bytes of the file at offset as the cache holds them, fetched on a miss
// as BlockCacheRead would: a pointer into the block that holds offset, with
// *available set to the bytes from there to the end of that block and of the
// whole blocks after it held in the slots that follow (a run). Valid until
// the next call on the cache. Null (*available 0) at the end of the file or
// when the fetch failed.
const uint8_t *BlockCacheView(BlockCache *cache, int64_t offset, int64_t size, uint32_t *available);

// A write of length bytes at offset: the held bytes it covers take the new
// ones. Bytes past a block's valid end need nothing: a read there fetches.
void BlockCacheWrite(BlockCache *cache, int64_t offset, const uint8_t *data, uint32_t length);

// Forgets every block, for when what the file holds is not known exactly.
void BlockCacheForget(BlockCache *cache);
// Forgets the blocks that hold bytes of the length bytes at offset, for bytes
// that reached the file without passing through BlockCacheWrite.
void BlockCacheForgetRange(BlockCache *cache, int64_t offset, uint64_t length);

} // namespace kem
