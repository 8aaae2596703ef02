// Where FileOpenAt and the file functions reach the URL client (url_seam.h):
// resolving a name against the base, then opening, reading and positioning a
// URL file through url_file.h.
#include "platform/url_seam.h"

#include "platform/url_file.h"
#include "platform/url_name.h"

namespace kem {

UrlOpenOutcome UrlTryOpen(FileRecord *record, const char *name, const char *base,
                          size_t baseLength) {
  if (!UrlClientNeeded(name, base, baseLength)) return UrlOpenOutcome::NotUrl;
  UrlFile *file = UrlFileNew();
  if (file == nullptr) return UrlOpenOutcome::NoMemory;
  // Without the client the resolved name is the name: the base plays no part.
  bool loaded = UrlClientLoad(&file->client);
  char resolved[kUrlNameSize];
  bool fits = loaded ? ResolveUrlName(file->client, name, base, baseLength, resolved) : false;
  bool isUrl = fits ? IsUrlName(resolved) : IsUrlName(name);
  if (!isUrl) {
    UrlFileRelease(file);
    return UrlOpenOutcome::NotUrl;
  }
  int32_t status = loaded && fits ? UrlFileOpen(file, resolved) : ERR_OPEN;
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
