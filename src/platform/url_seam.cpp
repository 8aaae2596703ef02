// The URL client is not part of this build: names are never combined with a
// base, and a name that is a URL cannot be opened. Local names pass unchanged.
#include "platform/url_seam.h"

#include <strings.h>

namespace kem {

bool IsUrlName(const char *name) {
  return strncasecmp(name, "http:", 5) == 0 || strncasecmp(name, "ftp:", 4) == 0;
}

UrlOpenOutcome UrlTryOpen(FileRecord *record, const char *name, const char *base,
                          size_t baseLength) {
  // Without a client the base plays no part: the resolved name is the name.
  (void)record;
  (void)base;
  (void)baseLength;
  return IsUrlName(name) ? UrlOpenOutcome::Failed : UrlOpenOutcome::NotUrl;
}

int32_t UrlRead(FileRecord *, void *, uint32_t) { return -1; }

int32_t UrlSeek(FileRecord *, int32_t, int32_t) { return -1; }

void UrlRelease(FileRecord *record) { record->url = nullptr; }

} // namespace kem
