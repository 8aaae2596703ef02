// An open URL file: its own load of the client, its handle, its size, and either a block cache over byte ranges or, for a server that
// ignores ranges, the whole document fetched once.
#pragma once

#include <cstdint>

#include "platform/url_body.h"
#include "platform/block_cache.h"
#include "platform/url_client.h"
#include "platform/url_name.h"
#include "platform/url_transfer.h"

namespace kem {

// The block cache of a URL file served by ranges. A scattered read costs one
// block: 4 KiB holds a typical directory with its values, and a page walk
// over a document whose directories lie far apart fetches 4 KiB a page (8 KiB
// blocks doubled the bytes of such a walk for the same number of requests).
// A sequential read grows to runs of 128 KiB.
inline constexpr uint32_t kUrlBlockSize = 4096;
inline constexpr uint32_t kUrlCacheBlocks = 64;
inline constexpr uint32_t kUrlLongestRun = 32;

struct UrlFile {
  UrlClient client;
  CURL *easy = nullptr;
  char url[kUrlNameSize] = {};
  int64_t size = -1; // bytes of the document as positions see it; -1 unknown
  bool ftp = false;   // an ftp URL (else http or https)
  bool whole = false; // served from body, not by ranges
  UrlBody body;
  BlockCache cache;
  UrlLimits limits; // read from the environment at open
};

// A new record, not open and holding no client; null when memory is
// exhausted.
UrlFile *UrlFileNew();
// Opens url (http, https or ftp) with the client already loaded into file:
// learns the size and whether ranges are served, fetching the first block.
// 0, ERR_OPEN, or ERR_NO_MEMORY.
int32_t UrlFileOpen(UrlFile *file, const char *url);
// Up to length bytes at position: the count (0 at the end), or ERR_READ.
int32_t UrlFileRead(UrlFile *file, int64_t position, void *buffer, uint32_t length);
// Releases everything the record holds, the client load last, and the record.
void UrlFileRelease(UrlFile *file);

} // namespace kem
