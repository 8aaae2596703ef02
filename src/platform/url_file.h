// An open URL file: its own load of the client, its handle, its size and
// position, and either a block cache over byte ranges or, for a server that
// ignores ranges, the whole document fetched once.
#pragma once

#include <cstdint>

#include "platform/url_body.h"
#include "platform/url_cache.h"
#include "platform/url_client.h"
#include "platform/url_name.h"
#include "platform/url_transfer.h"

namespace kem {

struct UrlFile {
  UrlClient client;
  CURL *easy = nullptr;
  char url[kUrlNameSize] = {};
  int64_t size = -1; // bytes of the document as positions see it; -1 unknown
  int64_t position = 0;
  bool ftp = false;   // an ftp URL (else http or https)
  bool whole = false; // served from body, not by ranges
  UrlBody body;
  UrlBlockCache cache;
  UrlLimits limits; // read from the environment at open
};

// A new record, not open and holding no client; null when memory is
// exhausted.
UrlFile *UrlFileNew();
// Opens url (http, https or ftp) with the client already loaded into file:
// learns the size and whether ranges are served, fetching the first block.
// 0, ERR_OPEN, or ERR_NO_MEMORY.
int32_t UrlFileOpen(UrlFile *file, const char *url);
// The next bytes at the position: the count (0 at the end), or ERR_READ.
int32_t UrlFileRead(UrlFile *file, void *buffer, uint32_t length);
// Origin 1: from the position, 2: from the end, any other: from the start.
// The new position, or ERR_SEEK (before the start, past 2^31 - 1, or the
// end is not known).
int32_t UrlFileSeek(UrlFile *file, int32_t offset, int32_t origin);
// Releases everything the record holds, the client load last, and the record.
void UrlFileRelease(UrlFile *file);

} // namespace kem
