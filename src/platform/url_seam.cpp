// Where FileOpenAt and the file functions reach the URL client (url_seam.h):
// resolving a name against the base, then opening, reading and positioning a
// URL file through url_file.h.
#include "platform/url_seam.h"

#include "platform/url_file.h"
#include "platform/url_name.h"

namespace kem {

UrlOpenOutcome UrlTryOpen(FileRecord *record, const char *name, const char *base,
                          size_t baseLength) {
  // A file: name is a local path under any base.
  if (!UrlClientNeeded(name, base, baseLength) || IsFileUrlName(name)) return UrlOpenOutcome::NotUrl;
  UrlFile *file = UrlFileNew();
  if (file == nullptr) return UrlOpenOutcome::NoMemory;
  // From here on the name is a URL or lies under one: whatever cannot be
  // opened as a URL fails, and is never tried as a local path.
  char resolved[kUrlNameSize];
  int32_t status = UrlClientLoad(&file->client) &&
                           ResolveUrlName(file->client, name, base, baseLength, resolved)
                       ? UrlFileOpen(file, resolved)
                       : ERR_OPEN;
  if (status != 0) {
    UrlFileRelease(file);
    return status == ERR_NO_MEMORY ? UrlOpenOutcome::NoMemory : UrlOpenOutcome::Failed;
  }
  record->url = file;
  return UrlOpenOutcome::Opened;
}

int32_t UrlRead(FileRecord *record, void *buffer, uint32_t length) {
  return UrlFileRead(record->url, buffer, length);
}

int32_t UrlSeek(FileRecord *record, int32_t offset, int32_t origin) {
  return UrlFileSeek(record->url, offset, origin);
}

void UrlRelease(FileRecord *record) {
  UrlFileRelease(record->url);
  record->url = nullptr;
}

} // namespace kem
