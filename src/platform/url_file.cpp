// Opening and reading a URL file (url_file.h).
#include "platform/url_file.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "kemtiffn.h"
#include "platform/file_functions.h"
#include "platform/memory.h"
#include "platform/url_transfer.h"

namespace kem {
namespace {

constexpr int kFtpRetries = 2;

// The fetch function of the block cache, and of reads that go straight into
// the caller's buffer: one range request.
int64_t FetchRangeInto(void *context, int64_t offset, uint8_t *buffer, uint32_t length) {
  UrlFile *file = static_cast<UrlFile *>(context);
  if (length == 0) return 0;
  UrlReply reply;
  reply.limits = &file->limits;
  reply.buffer = buffer;
  reply.capacity = length;
  UrlFetch result = UrlFetchRange(file->client, file->easy, offset, offset + length - 1, &reply);
  // An ftp range ends with ABOR, and servers answer the race between ABOR
  // and the end of the transfer in ways that can confuse the next request:
  // a failed ftp range is tried again, on a new session.
  for (int retry = 0; retry < kFtpRetries && result == UrlFetch::Failed && file->ftp; ++retry) {
    SetLongOption(file->client, file->easy, CURLOPT_FRESH_CONNECT, 1);
    result = UrlFetchRange(file->client, file->easy, offset, offset + length - 1, &reply);
    SetLongOption(file->client, file->easy, CURLOPT_FRESH_CONNECT, 0);
  }
  switch (result) {
    case UrlFetch::Range:
      return static_cast<int64_t>(reply.received);
    case UrlFetch::PastEnd:
      return 0;
    case UrlFetch::Whole: // a server that served ranges until now: no body to take it
    case UrlFetch::Failed:
      break;
  }
  return -1;
}

// After redirects, later ranges go straight to where the document was found
// (the redirects already followed were limited to http, https and ftp).
void FollowToTheDocument(UrlFile *file) {
  char *effective = nullptr;
  if (file->client.easyGetinfo(file->easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      effective == nullptr || strcmp(effective, file->url) == 0 ||
      strlen(effective) >= sizeof file->url) {
    return;
  }
  // The text belongs to the handle and changes with the next request: copy it.
  char found[kUrlNameSize];
  memcpy(found, effective, strlen(effective) + 1);
  if (SetPointerOption(file->client, file->easy, CURLOPT_URL, found) != CURLE_OK) return;
  memcpy(file->url, found, sizeof found);
  file->ftp = strncasecmp(file->url, "ftp:", 4) == 0;
}

int64_t ClampedSize(int64_t size) { return size > kLargestPosition ? kLargestPosition : size; }

// The document without ranges: fetched whole into the body at once.
int32_t OpenWhole(UrlFile *file) {
  UrlReply reply;
  reply.limits = &file->limits;
  reply.body = &file->body;
  if (UrlFetchRange(file->client, file->easy, 0, -1, &reply) != UrlFetch::Whole) return ERR_OPEN;
  file->whole = true;
  file->size = file->body.length;
  return 0;
}

// http and https: the first block is asked for as a range. A 206 reply tells
// the size in its Content-Range; a 200 reply is the whole document, kept.
int32_t OpenHttp(UrlFile *file) {
  uint8_t first[kUrlBlockSize];
  UrlReply reply;
  reply.limits = &file->limits;
  reply.buffer = first;
  reply.capacity = kUrlBlockSize;
  reply.body = &file->body;
  switch (UrlFetchRange(file->client, file->easy, 0, kUrlBlockSize - 1, &reply)) {
    case UrlFetch::Whole:
      file->whole = true;
      file->size = file->body.length;
      return 0;
    case UrlFetch::Range:
      BlockCacheStore(&file->cache, 0, reply.buffer, static_cast<uint32_t>(reply.received));
      file->size = reply.total;
      FollowToTheDocument(file); // also for the size request that may follow
      if (file->size < 0 && !UrlFetchSize(file->client, file->easy, &file->limits, &file->size)) return ERR_OPEN;
      return 0;
    case UrlFetch::PastEnd: // an empty document
      file->size = reply.total > 0 ? reply.total : 0;
      return 0;
    case UrlFetch::Failed:
      break;
  }
  return ERR_OPEN;
}

// ftp: the size comes from SIZE (which also finds a missing file); ranges are
// REST and RETR, fetched as read. A server without SIZE is read whole.
int32_t OpenFtp(UrlFile *file) {
  if (!UrlFetchSize(file->client, file->easy, &file->limits, &file->size)) return ERR_OPEN;
  return file->size < 0 ? OpenWhole(file) : 0;
}

} // namespace

UrlFile *UrlFileNew() { return NewRecord<UrlFile>(); }

int32_t UrlFileOpen(UrlFile *file, const char *url) {
  size_t length = strlen(url);
  if (length >= sizeof file->url) return ERR_OPEN;
  memcpy(file->url, url, length + 1);
  file->limits = UrlLimitsFromEnvironment();
  file->body.limit = file->limits.spoolLimit;
  BlockCacheShape shape{kUrlBlockSize, kUrlCacheBlocks, kUrlLongestRun};
  if (!BlockCacheInit(&file->cache, shape, FetchRangeInto, file, nullptr)) return ERR_NO_MEMORY;
  file->easy = file->client.easyInit();
  if (file->easy == nullptr) return ERR_NO_MEMORY;
  if (!UrlConfigure(file->client, file->easy, file->url)) return ERR_OPEN;
  file->ftp = strncasecmp(file->url, "ftp:", 4) == 0;
  int32_t status = file->ftp ? OpenFtp(file) : OpenHttp(file);
  if (status == 0) FollowToTheDocument(file);
  if (status == 0 && file->whole) BlockCacheRelease(&file->cache); // not needed any more
  if (file->size >= 0) file->size = ClampedSize(file->size);
  return status;
}

int32_t UrlFileRead(UrlFile *file, int64_t position, void *buffer, uint32_t length) {
  // One read delivers at most 2^31 - 1 bytes, the most its count can say.
  int64_t wanted = std::min<int64_t>(length, INT32_MAX);
  if (kLargestPosition - position < wanted) wanted = kLargestPosition - position;
  if (file->size >= 0) {
    int64_t left = file->size - position;
    if (left < wanted) wanted = left < 0 ? 0 : left;
  }
  if (wanted == 0) return 0;
  if (buffer == nullptr) return ERR_READ;
  uint8_t *out = static_cast<uint8_t *>(buffer);
  uint32_t count = static_cast<uint32_t>(wanted);
  int64_t got;
  if (file->whole) {
    got = UrlBodyRead(&file->body, position, out, count);
  } else if (count >= kUrlBlockSize) {
    got = FetchRangeInto(file, position, out, count); // large: straight into the buffer
  } else {
    got = BlockCacheRead(&file->cache, position, out, count, file->size);
  }
  return got < 0 ? ERR_READ : static_cast<int32_t>(got);
}

void UrlFileRelease(UrlFile *file) {
  if (file == nullptr) return;
  if (file->easy != nullptr) file->client.easyCleanup(file->easy);
  BlockCacheRelease(&file->cache);
  UrlBodyRelease(&file->body);
  UrlClientUnload(&file->client);
  DeleteRecord(file);
}

} // namespace kem
