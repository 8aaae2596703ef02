// Name resolution with libcurl's URL parser (RFC 3986 reference resolution).
#include "platform/url_name.h"

#include <strings.h>

#include <cstring>

namespace kem {
namespace {

bool HasPrefix(const char *text, size_t length, const char *prefix) {
  size_t prefixLength = strlen(prefix);
  return length >= prefixLength && strncasecmp(text, prefix, prefixLength) == 0;
}

bool CopyName(const char *text, char (&out)[kUrlNameSize]) {
  size_t length = strlen(text);
  if (length >= kUrlNameSize) return false;
  memcpy(out, text, length + 1);
  return true;
}

// The URL the parser makes of base and name: the name alone when base is
// null, else the name resolved against the base. False when either is
// refused or the result does not fit.
bool ParseWithClient(const UrlClient &client, const char *base, const char *name,
                     char (&out)[kUrlNameSize]) {
  CURLU *url = client.urlNew();
  if (url == nullptr) return false;
  bool parsed = (base == nullptr || client.urlSet(url, CURLUPART_URL, base, 0) == CURLUE_OK) &&
                client.urlSet(url, CURLUPART_URL, name, 0) == CURLUE_OK;
  char *text = nullptr;
  if (parsed && client.urlGet(url, CURLUPART_URL, &text, 0) != CURLUE_OK) parsed = false;
  bool fits = parsed && CopyName(text, out);
  if (text != nullptr) client.freeText(text);
  client.urlCleanup(url);
  return fits;
}

} // namespace

bool IsUrlPrefix(const char *text, size_t length) {
  return HasPrefix(text, length, "http:") || HasPrefix(text, length, "https:") ||
         HasPrefix(text, length, "ftp:");
}

bool IsUrlName(const char *name) { return IsUrlPrefix(name, strlen(name)); }

bool UrlClientNeeded(const char *name, const char *base, size_t baseLength) {
  return IsUrlPrefix(base, baseLength) || IsUrlName(name);
}

bool ResolveUrlName(const UrlClient &client, const char *name, const char *base,
                    size_t baseLength, char (&resolved)[kUrlNameSize]) {
  char baseText[kUrlNameSize];
  bool baseUsable = IsUrlPrefix(base, baseLength) && baseLength < kUrlNameSize;
  if (baseUsable) {
    memcpy(baseText, base, baseLength);
    baseText[baseLength] = '\0';
    if (ParseWithClient(client, baseText, name, resolved)) return true;
  } else if (IsUrlName(name) && ParseWithClient(client, nullptr, name, resolved)) {
    return true;
  }
  return CopyName(name, resolved);
}

} // namespace kem
