// Requests through libcurl's easy interface, and what the library reads from
// their replies (url_transfer.h).
//
// The client's own proxy handling stays on: http_proxy, https_proxy, ftp_proxy,
// all_proxy and no_proxy from the environment apply as they do to curl.
#include "platform/url_transfer.h"

#include <strings.h>

#include <time.h>

#include <cinttypes>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/url_body.h"

namespace kem {
namespace {

// Redirects followed at most; a longer chain fails the request.
constexpr long kMostRedirects = 5;
// Defaults of the time-outs, in seconds, and their environment variables.
constexpr long kConnectSeconds = 30;
constexpr long kLowSpeedSeconds = 60;
constexpr const char *kConnectVariable = "KEMTIFFN_URL_CONNECT_TIMEOUT";
constexpr const char *kLowSpeedVariable = "KEMTIFFN_URL_LOW_SPEED_TIME";
// The floor rate of the time budget, in bytes a second, and the most bytes of
// a whole document kept for a server that ignores ranges.
constexpr int64_t kMinRate = 8192;
constexpr int64_t kSpoolLimit = int64_t{256} << 20;
constexpr const char *kMinRateVariable = "KEMTIFFN_URL_MIN_RATE";
constexpr const char *kSpoolLimitVariable = "KEMTIFFN_URL_SPOOL_LIMIT";
// A file of certificate authorities to trust instead of the system's.
constexpr const char *kCaFileVariable = "KEMTIFFN_URL_CA_FILE";
constexpr const char *kProtocols = "http,https,ftp";
constexpr long kProtocolBits = CURLPROTO_HTTP | CURLPROTO_HTTPS | CURLPROTO_FTP;

// A whole number from the environment between lowest and highest; the
// default when unset or not such a number.
long long NumberFromEnvironment(const char *variable, long long fallback, long long lowest,
                                long long highest) {
  const char *text = getenv(variable);
  if (text == nullptr || text[0] == '\0') return fallback;
  char *end = nullptr;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < lowest || value > highest) return fallback;
  return value;
}

// Seconds between 1 and a day.
long SecondsFromEnvironment(const char *variable, long fallback) {
  return static_cast<long>(NumberFromEnvironment(variable, fallback, 1, 86400));
}

int64_t NowMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Progress of a transfer: it is stopped (non-zero) once it has run past its
// budget. The budget grows with the bytes that have come, so only a reply
// slower than the floor rate on average is stopped.
int Progress(void *context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  const UrlReply *reply = static_cast<const UrlReply *>(context);
  if (reply == nullptr || reply->limits == nullptr) return 0;
  int64_t asked = reply->wholeAsked || reply->sizeOnly
                      ? 0
                      : static_cast<int64_t>(reply->capacity);
  int64_t bytes = received > asked ? static_cast<int64_t>(received) : asked;
  int64_t budget = reply->limits->baseMilliseconds + bytes / reply->limits->minRate * 1000 +
                   bytes % reply->limits->minRate * 1000 / reply->limits->minRate;
  return NowMilliseconds() - reply->startedMs > budget ? 1 : 0;
}

// A decimal number of at most 18 digits at text; -1 when there is none.
int64_t ParseCount(const char *text, const char **end) {
  int64_t value = 0;
  int digits = 0;
  while (*text >= '0' && *text <= '9' && digits < 18) {
    value = value * 10 + (*text - '0');
    ++text;
    ++digits;
  }
  *end = text;
  return digits == 0 ? -1 : value;
}

// "bytes 0-16383/104857600" or "bytes */104857600" (RFC 9110, 14.4).
void ParseContentRange(const char *value, UrlReply *reply) {
  while (*value == ' ') ++value;
  if (strncasecmp(value, "bytes ", 6) != 0) return;
  value += 6;
  const char *end = value;
  if (*value == '*') {
    end = value + 1;
  } else {
    reply->rangeFirst = ParseCount(value, &end);
    if (*end != '-') return;
    ParseCount(end + 1, &end);
  }
  if (*end != '/') return;
  reply->total = ParseCount(end + 1, &end);
}

// Each header line of each response; a status line starts a new response
// (after a redirect, only the last one counts).
size_t HeaderLine(char *data, size_t size, size_t count, void *context) {
  UrlReply *reply = static_cast<UrlReply *>(context);
  size_t length = size * count;
  char line[256];
  size_t kept = length < sizeof line - 1 ? length : sizeof line - 1;
  memcpy(line, data, kept);
  line[kept] = '\0';
  if (strncmp(line, "HTTP/", 5) == 0) {
    const char *space = strchr(line, ' ');
    reply->status = space != nullptr ? strtol(space + 1, nullptr, 10) : 0;
    reply->rangeFirst = -1;
    reply->total = -1;
  } else if (line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' &&
             line[2] >= '0' && line[2] <= '9') {
    // An ftp server's reply (no HTTP header line begins with digits): a
    // redirect led from http to ftp, whose bodies are always the range.
    reply->status = 0;
    reply->rangeFirst = -1;
    reply->total = -1;
  } else if (strncasecmp(line, "Content-Range:", 14) == 0) {
    ParseContentRange(line + 14, reply);
  }
  return length;
}

// The body. An HTTP 206 must carry the range asked for; a 200 is the whole
// document. Returning less than given stops the transfer as failed.
size_t BodyBytes(char *data, size_t size, size_t count, void *context) {
  UrlReply *reply = static_cast<UrlReply *>(context);
  size_t length = size * count;
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
  // libcurl hands what it learned of an ftp file by SIZE to the body as
  // header lines.
  if (reply->sizeOnly) return length;
  bool partial = !reply->wholeAsked && (reply->status == 0 || reply->status == 206);
  if (!partial) {
    bool success = reply->status == 0 || (reply->status >= 200 && reply->status <= 299);
    if (reply->body == nullptr || !success) return 0;
    reply->whole = true;
    return UrlBodyAppend(reply->body, bytes, length) ? length : 0;
  }
  if (reply->status == 206 && reply->rangeFirst != reply->first) return 0;
  if (length > reply->capacity - reply->received) return 0; // more than asked
  memcpy(reply->buffer + reply->received, bytes, length);
  reply->received += length;
  return length;
}

// Both the string form of an option (libcurl 7.85 and later) and the older
// bit mask are tried.
bool LimitProtocols(const UrlClient &client, CURL *easy, CURLoption text, CURLoption bits) {
  return SetPointerOption(client, easy, text, kProtocols) == CURLE_OK ||
         SetLongOption(client, easy, bits, kProtocolBits) == CURLE_OK;
}

} // namespace

UrlLimits UrlLimitsFromEnvironment() {
  UrlLimits limits;
  limits.baseMilliseconds = (static_cast<int64_t>(SecondsFromEnvironment(kConnectVariable,
                                                                         kConnectSeconds)) +
                             SecondsFromEnvironment(kLowSpeedVariable, kLowSpeedSeconds)) *
                            1000;
  limits.minRate = NumberFromEnvironment(kMinRateVariable, kMinRate, 1, INT32_MAX);
  limits.spoolLimit = NumberFromEnvironment(kSpoolLimitVariable, kSpoolLimit, 1, INT32_MAX);
  return limits;
}

bool UrlConfigure(const UrlClient &client, CURL *easy, const char *url) {
  bool ok = SetPointerOption(client, easy, CURLOPT_URL, url) == CURLE_OK;
  ok = ok && LimitProtocols(client, easy, CURLOPT_PROTOCOLS_STR, CURLOPT_PROTOCOLS);
  // A server must never send a document to a file: name on this machine.
  ok = ok && LimitProtocols(client, easy, CURLOPT_REDIR_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS);
  ok = ok && SetLongOption(client, easy, CURLOPT_FOLLOWLOCATION, 1) == CURLE_OK;
  ok = ok && SetLongOption(client, easy, CURLOPT_MAXREDIRS, kMostRedirects) == CURLE_OK;
  // Signals belong to the host; without them name lookups cannot time out by
  // alarm, and libcurl uses its threaded resolver instead.
  ok = ok && SetLongOption(client, easy, CURLOPT_NOSIGNAL, 1) == CURLE_OK;
  ok = ok && SetLongOption(client, easy, CURLOPT_SSL_VERIFYPEER, 1) == CURLE_OK;
  ok = ok && SetLongOption(client, easy, CURLOPT_SSL_VERIFYHOST, 2) == CURLE_OK;
  ok = ok && SetLongOption(client, easy, CURLOPT_FAILONERROR, 1) == CURLE_OK;
  // A dead server cannot hold the host: the connection must come up in time,
  // and a transfer that moves less than a byte a second for that long ends.
  ok = ok && SetLongOption(client, easy, CURLOPT_CONNECTTIMEOUT,
                           SecondsFromEnvironment(kConnectVariable, kConnectSeconds)) == CURLE_OK;
  ok = ok && SetLongOption(client, easy, CURLOPT_LOW_SPEED_LIMIT, 1) == CURLE_OK;
  ok = ok && SetLongOption(client, easy, CURLOPT_LOW_SPEED_TIME,
                           SecondsFromEnvironment(kLowSpeedVariable, kLowSpeedSeconds)) == CURLE_OK;
  ok = ok && SetPointerOption(client, easy, CURLOPT_USERAGENT, "KemFile") == CURLE_OK;
  const char *caFile = getenv(kCaFileVariable);
  if (ok && caFile != nullptr && caFile[0] != '\0') {
    ok = SetPointerOption(client, easy, CURLOPT_CAINFO, caFile) == CURLE_OK;
  }
  using Callback = size_t (*)(char *, size_t, size_t, void *);
  using ProgressCallback = int (*)(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  Callback header = HeaderLine, body = BodyBytes;
  ProgressCallback progress = Progress;
  ok = ok && client.easySetopt(easy, CURLOPT_HEADERFUNCTION, header) == CURLE_OK;
  ok = ok && client.easySetopt(easy, CURLOPT_WRITEFUNCTION, body) == CURLE_OK;
  // The budget of each request: the low-speed limit alone lets a server that
  // sends a byte a second hold a request for as long as it likes.
  ok = ok && client.easySetopt(easy, CURLOPT_XFERINFOFUNCTION, progress) == CURLE_OK;
  ok = ok && SetLongOption(client, easy, CURLOPT_NOPROGRESS, 0) == CURLE_OK;
  return ok;
}

UrlFetch UrlFetchRange(const UrlClient &client, CURL *easy, int64_t first, int64_t last,
                       UrlReply *reply) {
  reply->first = first;
  reply->received = 0;
  reply->status = 0;
  reply->rangeFirst = -1;
  reply->total = -1;
  reply->whole = false;
  reply->wholeAsked = last < 0;
  char range[48];
  if (last >= 0) snprintf(range, sizeof range, "%" PRId64 "-%" PRId64, first, last);
  SetLongOption(client, easy, CURLOPT_NOBODY, 0);
  SetLongOption(client, easy, CURLOPT_HTTPGET, 1);
  SetPointerOption(client, easy, CURLOPT_RANGE, last >= 0 ? range : nullptr);
  SetPointerOption(client, easy, CURLOPT_HEADERDATA, reply);
  SetPointerOption(client, easy, CURLOPT_WRITEDATA, reply);
  SetPointerOption(client, easy, CURLOPT_XFERINFODATA, reply);
  reply->startedMs = NowMilliseconds();
  CURLcode result = client.easyPerform(easy);
  SetPointerOption(client, easy, CURLOPT_XFERINFODATA, nullptr);
  if (result == CURLE_OK) {
    if (reply->wholeAsked && reply->body == nullptr) return UrlFetch::Failed;
    return reply->whole || reply->wholeAsked ? UrlFetch::Whole : UrlFetch::Range;
  }
  long status = 0;
  client.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return result == CURLE_HTTP_RETURNED_ERROR && status == 416 ? UrlFetch::PastEnd
                                                               : UrlFetch::Failed;
}

bool UrlFetchSize(const UrlClient &client, CURL *easy, const UrlLimits *limits, int64_t *size) {
  UrlReply reply;
  reply.sizeOnly = true;
  reply.limits = limits;
  SetLongOption(client, easy, CURLOPT_NOBODY, 1);
  SetPointerOption(client, easy, CURLOPT_RANGE, nullptr);
  SetPointerOption(client, easy, CURLOPT_HEADERDATA, &reply);
  SetPointerOption(client, easy, CURLOPT_WRITEDATA, &reply);
  SetPointerOption(client, easy, CURLOPT_XFERINFODATA, &reply);
  reply.startedMs = NowMilliseconds();
  CURLcode result = client.easyPerform(easy);
  SetPointerOption(client, easy, CURLOPT_XFERINFODATA, nullptr);
  curl_off_t length = -1;
  if (result == CURLE_OK &&
      client.easyGetinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    length = -1;
  }
  *size = length;
  return result == CURLE_OK;
}

} // namespace kem
