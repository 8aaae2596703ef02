// URL names in the Windows build (file_kinds.h). A name that is a URL, or
// lies under a URL base, is never opened as a local file: without a URL
// client it fails to open.
#include "platform/file_kinds.h"
#include "platform/url_name.h"

namespace kem {

UrlOpenOutcome UrlTryOpen(FileRecord *, const char *name, const char *base, size_t baseLength) {
  if (!UrlClientNeeded(name, base, baseLength) || IsFileUrlName(name)) return UrlOpenOutcome::NotUrl;
  return UrlOpenOutcome::Failed;
}

} // namespace kem
