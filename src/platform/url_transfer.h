// One request of a URL file: a byte range (HTTP Range, FTP REST) or the size
// alone (HTTP HEAD, FTP SIZE), on a handle configured with the options that
// every request of the library shares (url_transfer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/url_client.h"

namespace kem {

struct UrlBody;

// The bounds of one URL file's requests, read from the environment at open.
// A request must end within base milliseconds plus the time its bytes take
// at minRate bytes a second: the bytes asked for, or, for a reply of the
// whole document, the bytes received so far (so a body that keeps flowing at
// the floor rate goes on, and one that drips stops). A whole document is
// kept up to spoolLimit bytes.
struct UrlLimits {
  int64_t baseMilliseconds = 0;
  int64_t minRate = 1;
  int64_t spoolLimit = 0;
};

// The limits the environment sets now (url_transfer.cpp names the variables).
UrlLimits UrlLimitsFromEnvironment();

// What a reply delivered and what its headers said.
struct UrlReply {
  uint8_t *buffer = nullptr; // the bytes of the range go here
  size_t capacity = 0;
  size_t received = 0;
  // A reply of the whole document (a server that ignored the range) is kept
  // here when given; without it such a reply fails the request.
  UrlBody *body = nullptr;
  int64_t first = 0;        // the first byte asked for
  bool wholeAsked = false;  // no range was asked for: every reply is whole
  bool sizeOnly = false;    // only the size was asked for: body bytes are dropped
  long status = 0;          // HTTP status of the final response; 0 for ftp
  int64_t rangeFirst = -1;  // Content-Range: the first byte sent
  int64_t total = -1;       // Content-Range: the size of the document
  bool whole = false;       // the reply is the whole document
  const UrlLimits *limits = nullptr; // the time budget; none when null
  int64_t startedMs = 0;    // when the request began (monotonic clock)
};

enum class UrlFetch {
  Range,   // reply.received bytes of the range are in reply.buffer
  Whole,   // the server sent the whole document into reply.body
  PastEnd, // the range starts at or past the end (HTTP 416)
  Failed,  // not found, refused, timed out, cut off, or an unusable reply
};

// Sets the shared options and the URL on a new handle: protocols and
// redirects limited to http, https and ftp, bounded time-outs (and the
// budget of each request, UrlLimits), certificate verification on. False when the client refuses one of them.
bool UrlConfigure(const UrlClient &client, CURL *easy, const char *url);

// Asks for bytes first to last (both included); last - first + 1 must not
// exceed reply->capacity. last < 0 asks for the whole document.
UrlFetch UrlFetchRange(const UrlClient &client, CURL *easy, int64_t first, int64_t last,
                       UrlReply *reply);

// Asks for the size alone; *size is -1 when the server does not say. False
// when the document cannot be reached.
bool UrlFetchSize(const UrlClient &client, CURL *easy, const UrlLimits *limits, int64_t *size);

} // namespace kem
