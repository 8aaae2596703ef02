// URL files as a kind of open file (file_kinds.h): resolving a name against
// the base, opening it through url_file.h, and the file operations over the
// open URL. URL files are read and positioned, never written.
#include "kemtiffn.h"
#include "platform/file_kinds.h"
#include "platform/url_file.h"
#include "platform/url_name.h"

namespace kem {
namespace {

UrlFile *UrlOf(FileRecord *record) { return static_cast<UrlFile *>(record->object); }

int32_t UrlRead(FileRecord *record, void *buffer, uint32_t length) {
  int32_t got = UrlFileRead(UrlOf(record), record->position, buffer, length);
  if (got > 0) record->position += got;
  return got;
}

int32_t UrlWrite(FileRecord *, const void *, uint32_t) { return ERR_ACCESS; }

// The size learned at open; a document whose size is not known has no end to
// seek from.
int64_t UrlEnd(FileRecord *record) {
  int64_t size = UrlOf(record)->size;
  return size < 0 ? ERR_SEEK : size;
}

int32_t UrlFlush(FileRecord *) { return 0; } // read only: nothing was written

int32_t UrlClose(FileRecord *record) {
  UrlFileRelease(UrlOf(record));
  record->object = nullptr;
  return 0;
}

constexpr FileOps kUrlFileOps = {UrlRead, UrlWrite, UrlEnd, UrlFlush, UrlClose, true};

} // namespace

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
  record->ops = &kUrlFileOps;
  record->object = file;
  return UrlOpenOutcome::Opened;
}

} // namespace kem
