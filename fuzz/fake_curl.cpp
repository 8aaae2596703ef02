// A fake of the few libcurl entry points the URL client looks up, built as a
// shared object that the URL reply harness names in KEMTIFFN_CURL_LIBRARY. No
// network: each request is answered from the script (fake_curl.h), well or
// badly, through the header and body callbacks the library set.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_curl.h"

// Unmangled, exported names, so that a lookup by libcurl's own symbol names finds these functions
// in the shared object.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kMostRequests = 2000; // then every request fails: no endless loop

// One script serves all handles, and requests counts across them. plans must never be empty:
// curl_easy_perform divides by its size.
struct Script {
  std::vector<uint8_t> plans{kReplyHonest};
  uint32_t lie = 0;
  std::vector<uint8_t> document;
  size_t requests = 0;
} g_script;

using Callback = size_t (*)(char *, size_t, size_t, void *);

// What a CURL handle points to here: the options set so far, then the results of the last transfer
// for curl_easy_getinfo.
struct Easy {
  std::string url;
  std::string effective;
  std::string range; // empty: none
  bool noBody = false;
  Callback header = nullptr, body = nullptr;
  void *headerData = nullptr, *bodyData = nullptr;
  long status = 0;
  // -1 means unknown, as in libcurl.
  curl_off_t length = -1;
};

struct Url {
  std::string text;
};

// Passes one header line on with its line end; an empty line ends a header block. Having no
// callback counts as accepted, and a return other than the full size as a refusal.
bool SendHeader(Easy *easy, std::string line) {
  if (easy->header == nullptr) return true;
  line += "\r\n";
  return easy->header(line.data(), 1, line.size(), easy->headerData) == line.size();
}

// The body in pieces; false when the library refused one.
bool SendBody(Easy *easy, const uint8_t *bytes, size_t length, uint8_t plan) {
  // Plan 0x31 has high bits 3, so pieces of 1 << 2 = 4 bytes; a body of 10 bytes then arrives as
  // 4, 4 and 2.
  size_t piece = (plan >> 4) == 0 ? length : size_t(1) << ((plan >> 4) - 1);
  if (piece == 0) piece = 1;
  for (size_t at = 0; at < length; at += piece) {
    size_t count = length - at < piece ? length - at : piece;
    // The callback takes a mutable pointer, so it gets a buffer of exactly this piece and cannot
    // change the document.
    std::vector<char> copy(bytes + at, bytes + at + count);
    if (easy->body == nullptr || easy->body(copy.data(), 1, count, easy->bodyData) != count)
      return false;
  }
  return true;
}

// A failing status: with CURLOPT_FAILONERROR no body is delivered.
CURLcode Refuse(Easy *easy, long status) {
  easy->status = status;
  // The result is ignored, since the transfer fails whether or not the line is accepted.
  SendHeader(easy, "HTTP/1.1 " + std::to_string(status) + " No");
  return CURLE_HTTP_RETURNED_ERROR;
}

// Answers a request made with CURLOPT_NOBODY. Reply kinds not tested here get the true size.
CURLcode SizeRequest(Easy *easy, uint8_t plan) {
  const uint64_t size = g_script.document.size();
  uint8_t reply = plan & 0x0F;
  if (reply == kReplyNotFound || reply == kReplyServerError) return Refuse(easy, reply == kReplyNotFound ? 404 : 500);
  easy->status = 200;
  easy->length = reply == kReplyNoTotal ? -1 : reply == kReplyLyingTotal ? g_script.lie : curl_off_t(size);
  if (!SendHeader(easy, "HTTP/1.1 200 OK")) return CURLE_WRITE_ERROR;
  // An unknown length sends no Content-Length line at all, while a lying one appears both here and
  // in curl_easy_getinfo.
  if (easy->length >= 0 && !SendHeader(easy, "Content-Length: " + std::to_string(easy->length)))
    return CURLE_WRITE_ERROR;
  return SendHeader(easy, "") ? CURLE_OK : CURLE_WRITE_ERROR;
}

// Answers a request for the body. Refusals come first, then the bytes are chosen, then the
// headers, then the body, so a reply can state one range and deliver another.
CURLcode RangeRequest(Easy *easy, uint8_t plan) {
  const std::vector<uint8_t> &doc = g_script.document;
  const uint64_t size = doc.size(), lie = g_script.lie;
  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  bool ranged = !easy->range.empty();
  if (ranged) {
    char *end = nullptr;
    // Stops at the dash: "100-199" gives first 100 and last 199, both inclusive.
    first = strtoull(easy->range.c_str(), &end, 10);
    if (*end == '-') last = strtoull(end + 1, nullptr, 10);
  }
  uint8_t reply = plan & 0x0F;
  if (reply == kReplyNotFound) return Refuse(easy, 404);
  if (reply == kReplyServerError) return Refuse(easy, 500);
  // The whole-document replies ignore the range, so a start past the end does not refuse them.
  if (reply == kReplyPastEnd || (ranged && first >= size && reply != kReplyWhole &&
                                 reply != kReplyWholeCut)) {
    return Refuse(easy, 416);
  }
  // The redirect's header block goes through the same callback as the final one, so the library
  // sees two status lines in one transfer.
  if (reply == kReplyRedirected) {
    if (!SendHeader(easy, "HTTP/1.1 301 Moved") || !SendHeader(easy, "Location: /moved") ||
        !SendHeader(easy, "")) {
      return CURLE_WRITE_ERROR;
    }
    easy->effective = easy->url + (easy->url.find('?') == std::string::npos ? "?moved" : "");
  }
  bool whole = !ranged || reply == kReplyWhole || reply == kReplyWholeCut;
  // With an empty document this wraps to the largest value, but only whole replies get here with
  // one, and they never use last.
  if (last >= size) last = size - 1;
  // Catches a reversed range such as 9-4, which would make the length below wrap.
  if (!whole && last < first) return Refuse(easy, 416);
  const uint8_t *bytes = doc.data() + (whole ? 0 : first);
  size_t length = whole ? size : size_t(last - first + 1);
  // The cuts only ever shorten. last stays as it was, so a short reply's Content-Range still
  // promises the full range.
  if (reply == kReplyWholeCut && lie < length) length = size_t(lie);
  if (reply == kReplyShort && lie < length) length = size_t(lie);
  // Declared out here because bytes may point into it until the body is sent.
  std::vector<uint8_t> longer;
  if (reply == kReplyLong) {
    longer.assign(bytes, bytes + length);
    // A lie of 70 adds 70 % 64 = 6 bytes of padding, and a lie of 64 adds none.
    longer.resize(length + lie % 64, 0xA5);
    bytes = longer.data();
    length = longer.size();
  }
  easy->status = reply == kReplyNoStatus ? 0 : whole ? 200 : 206;
  if (reply != kReplyNoStatus) {
    if (!SendHeader(easy, whole ? "HTTP/1.1 200 OK" : "HTTP/1.1 206 Partial Content"))
      return CURLE_WRITE_ERROR;
    // The second line is a Content-Range of digits alone, with no dash or total, sent ahead of the
    // well-formed one.
    if (reply == kReplyLongHeaders &&
        (!SendHeader(easy, "X-Padding: " + std::string(600, 'x')) ||
         !SendHeader(easy, "Content-Range: bytes " + std::string(300, '9'))))
      return CURLE_WRITE_ERROR;
    std::string total = reply == kReplyNoTotal      ? "*"
                        : reply == kReplyLyingTotal ? std::to_string(lie)
                                                    : std::to_string(size);
    // Only the start is false; the end and the body still belong to the range asked for.
    uint64_t start = reply == kReplyWrongStart ? lie : first;
    if (!whole && reply != kReplyNoRange &&
        !SendHeader(easy, "Content-Range: bytes " + std::to_string(start) + "-" +
                              std::to_string(last) + "/" + total)) {
      return CURLE_WRITE_ERROR;
    }
    if (!SendHeader(easy, "")) return CURLE_WRITE_ERROR;
  }
  // The headers have already gone out as for a good reply. A refusal by the callback changes
  // nothing, as the transfer fails anyway.
  if (reply == kReplyTimeOut) {
    SendBody(easy, bytes, length / 2, plan);
    return CURLE_OPERATION_TIMEDOUT;
  }
  return SendBody(easy, bytes, length, plan) ? CURLE_OK : CURLE_WRITE_ERROR;
}

} // namespace

// With byte 0 equal to 2 there are three plans in bytes 1 to 3, the lie in bytes 4 to 7 and the
// document from byte 8. Input that ends early leaves the remaining parts at their defaults.
FAKE_EXPORT void FakeCurlScript(const uint8_t *data, size_t size) {
  // Also sets the request count back to 0, so plans start again from the first.
  g_script = Script{};
  if (size == 0) return;
  size_t count = size_t(data[0] % 16) + 1;
  size_t at = 1;
  g_script.plans.assign(data + at, data + (at + count < size ? at + count : size));
  // An input of one byte has a count but no plans.
  if (g_script.plans.empty()) g_script.plans.push_back(kReplyHonest);
  at += count;
  for (int i = 0; i < 4 && at < size; ++i, ++at) g_script.lie |= uint32_t(data[at]) << (8 * i);
  if (at < size) g_script.document.assign(data + at, data + size);
}

FAKE_EXPORT size_t FakeCurlRequests() { return g_script.requests; }

FAKE_EXPORT CURL *curl_easy_init() { return reinterpret_cast<CURL *>(new Easy); }

FAKE_EXPORT void curl_easy_cleanup(CURL *handle) { delete reinterpret_cast<Easy *>(handle); }

// The argument must be fetched with the type the caller passed, which the option's number range
// tells: curl_off_t at the top, pointers and functions below it, long at the bottom. Hence the
// largest bound is tested first.
FAKE_EXPORT CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...) {
  Easy *easy = reinterpret_cast<Easy *>(handle);
  va_list args;
  va_start(args, option);
  long number = 0;
  void *pointer = nullptr;
  if (option >= CURLOPTTYPE_OFF_T) {
    va_arg(args, curl_off_t);
  } else if (option >= CURLOPTTYPE_OBJECTPOINT) {
    pointer = va_arg(args, void *);
  } else {
    number = va_arg(args, long);
  }
  va_end(args);
  const char *text = static_cast<const char *>(pointer);
  switch (option) {
    case CURLOPT_URL:
      easy->url = text != nullptr ? text : "";
      easy->effective = easy->url;
      break;
    case CURLOPT_RANGE: easy->range = text != nullptr ? text : ""; break;
    case CURLOPT_NOBODY: easy->noBody = number != 0; break;
    case CURLOPT_HTTPGET: if (number != 0) easy->noBody = false; break;
    case CURLOPT_HEADERFUNCTION: easy->header = reinterpret_cast<Callback>(pointer); break;
    case CURLOPT_WRITEFUNCTION: easy->body = reinterpret_cast<Callback>(pointer); break;
    case CURLOPT_HEADERDATA: easy->headerData = pointer; break;
    case CURLOPT_WRITEDATA: easy->bodyData = pointer; break;
    // Other options are accepted and ignored, so the library's setup goes on.
    default: break;
  }
  return CURLE_OK;
}

// Clears the last results first, so that a failed request does not report an older status or
// length.
FAKE_EXPORT CURLcode curl_easy_perform(CURL *handle) {
  Easy *easy = reinterpret_cast<Easy *>(handle);
  easy->status = 0;
  easy->length = -1;
  if (g_script.requests >= kMostRequests) return CURLE_COULDNT_CONNECT;
  // With three plans, the fourth request uses the first plan again.
  uint8_t plan = g_script.plans[g_script.requests++ % g_script.plans.size()];
  return easy->noBody ? SizeRequest(easy, plan) : RangeRequest(easy, plan);
}

FAKE_EXPORT CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...) {
  Easy *easy = reinterpret_cast<Easy *>(handle);
  va_list args;
  va_start(args, info);
  void *out = va_arg(args, void *);
  va_end(args);
  switch (info) {
    case CURLINFO_RESPONSE_CODE: *static_cast<long *>(out) = easy->status; return CURLE_OK;
    case CURLINFO_CONTENT_LENGTH_DOWNLOAD_T:
      *static_cast<curl_off_t *>(out) = easy->length;
      return CURLE_OK;
    // The pointer stays owned by the handle and holds only until its URL changes or it is cleaned
    // up.
    case CURLINFO_EFFECTIVE_URL:
      *static_cast<const char **>(out) = easy->effective.c_str();
      return CURLE_OK;
    default: return CURLE_UNKNOWN_OPTION;
  }
}

FAKE_EXPORT CURLU *curl_url() { return reinterpret_cast<CURLU *>(new Url); }

FAKE_EXPORT void curl_url_cleanup(CURLU *handle) { delete reinterpret_cast<Url *>(handle); }

// Absolute names replace the URL; others are taken relative to its folder.
FAKE_EXPORT CURLUcode curl_url_set(CURLU *handle, CURLUPart part, const char *text, unsigned int) {
  Url *url = reinterpret_cast<Url *>(handle);
  if (part != CURLUPART_URL || text == nullptr || text[0] == '\0') return CURLUE_MALFORMED_INPUT;
  std::string name = text;
  size_t colon = name.find(':'), slash = name.find('/');
  // A colon counts as a scheme only before the first slash, so "a/b:c" is still relative.
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    url->text = name;
  } else if (url->text.empty()) {
    return CURLUE_MALFORMED_INPUT;
  } else {
    url->text = url->text.substr(0, url->text.rfind('/') + 1) + name;
  }
  return CURLUE_OK;
}

// Declared without const before libcurl 8.
FAKE_EXPORT CURLUcode curl_url_get(CURLU *handle, CURLUPart part, char **out, unsigned int) {
  const Url *url = reinterpret_cast<const Url *>(handle);
  if (part != CURLUPART_URL || url->text.empty()) return CURLUE_NO_HOST;
  *out = strdup(url->text.c_str());
  return *out != nullptr ? CURLUE_OK : CURLUE_OUT_OF_MEMORY;
}

// Pairs with the strdup in curl_url_get, whose result the caller owns.
FAKE_EXPORT void curl_free(void *text) { free(text); }
