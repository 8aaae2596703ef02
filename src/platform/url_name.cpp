// Name resolution with libcurl's URL parser (RFC 3986 reference resolution).
#include "platform/url_name.h"

#include <strings.h>

#include <cstring>

namespace kem {
namespace {

// The length test comes first, so strncasecmp compares only characters inside the text, which need
// not be terminated.
bool HasPrefix(const char *text, size_t length, const char *prefix) {
  size_t prefixLength = strlen(prefix);
  return length >= prefixLength && strncasecmp(text, prefix, prefixLength) == 0;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters that RFC 3986 allows nowhere in a URL, whatever the part.
bool NeedsEncoding(const char *text, size_t at, size_t length) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c <= 0x20 || c >= 0x7f) return true;
  // A '%' stays only when two hex digits follow within length: "%41" is kept, while a final "%4"
  // has length - at equal to 2 and becomes "%254". Text already encoded therefore passes through
  // unchanged.
  if (c == '%') return !(length - at > 2 && IsHexDigit(text[at + 1]) && IsHexDigit(text[at + 2]));
  return strchr("\"<>\\^`{|}", c) != nullptr;
}

#ifndef _WIN32
// The URL the parser makes of base and name: the name alone when base is
// null, else the name resolved against the base. False when either is
// refused or the result does not fit.
bool ParseWithClient(const UrlClient &client, const char *base, const char *name,
                     char (&out)[kUrlNameSize]) {
  CURLU *url = client.urlNew();
  if (url == nullptr) return false;
  // Order matters: setting a relative name on a handle that already holds a URL makes libcurl
  // resolve it against that URL. With no base, the name must be a complete URL itself.
  bool parsed = (base == nullptr || client.urlSet(url, CURLUPART_URL, base, 0) == CURLUE_OK) &&
                client.urlSet(url, CURLUPART_URL, name, 0) == CURLUE_OK;
  char *text = nullptr;
  if (parsed && client.urlGet(url, CURLUPART_URL, &text, 0) != CURLUE_OK) parsed = false;
  size_t length = parsed ? strlen(text) : 0;
  bool fits = parsed && length < kUrlNameSize;
  if (fits) memcpy(out, text, length + 1);
  // libcurl allocated this string, so its own free function releases it, after the copy and also
  // when the text was too long.
  if (text != nullptr) client.freeText(text);
  client.urlCleanup(url);
  return fits;
}

#endif

} // namespace

bool IsUrlPrefix(const char *text, size_t length) {
  return HasPrefix(text, length, "http:") || HasPrefix(text, length, "https:") ||
         HasPrefix(text, length, "ftp:");
}

bool IsUrlName(const char *name) { return IsUrlPrefix(name, strlen(name)); }

bool IsFileUrlName(const char *name) { return HasPrefix(name, strlen(name), "file://"); }

bool UrlClientNeeded(const char *name, const char *base, size_t baseLength) {
  return IsUrlPrefix(base, baseLength) || IsUrlName(name);
}

// On false, out may hold an unterminated part of the result.
bool EncodeUrlText(const char *text, size_t length, char (&out)[kUrlNameSize]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t used = 0;
  for (size_t at = 0; at < length; ++at) {
    bool encode = NeedsEncoding(text, at, length);
    // One byte stays reserved for the terminator: an escape needs four free bytes, a plain
    // character two.
    if (kUrlNameSize - used <= (encode ? 3u : 1u)) return false;
    if (!encode) {
      out[used++] = text[at];
      continue;
    }
    // Unsigned, so that the shift gives an index from 0 to 15 for bytes above 127 too.
    unsigned char c = static_cast<unsigned char>(text[at]);
    out[used++] = '%';
    out[used++] = kHex[c >> 4];
    out[used++] = kHex[c & 15];
  }
  out[used] = '\0';
  return true;
}

#ifndef _WIN32
bool ResolveUrlName(const UrlClient &client, const char *name, const char *base,
                    size_t baseLength, char (&resolved)[kUrlNameSize]) {
  char encodedName[kUrlNameSize];
  if (!EncodeUrlText(name, strlen(name), encodedName)) return false;
  char encodedBase[kUrlNameSize];
  bool urlBase = IsUrlPrefix(base, baseLength);
  // Encoding also terminates the base, which the parser needs.
  if (urlBase && !EncodeUrlText(base, baseLength, encodedBase)) return false;
  if (!ParseWithClient(client, urlBase ? encodedBase : nullptr, encodedName, resolved))
    return false;
  // An absolute name replaces the base, scheme included, so the result is tested again.
  return IsUrlName(resolved);
}
#endif

} // namespace kem
