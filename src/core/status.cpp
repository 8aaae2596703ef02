// Names and meanings of the library's status codes, for hosts that log them.
#include "kemtiffn.h"

namespace {

// One row per status code. Both strings are literals with static storage, so the exported lookups
// can hand out these pointers directly: they stay valid while the library is loaded, and a host
// must not free or change them.
struct StatusEntry {
  int32_t code;
  const char *name;
  const char *text;
};

// The name column repeats each constant's spelling by hand, so renaming a constant means editing
// its string too. Row order carries no meaning as long as the codes differ; of two rows with one
// code, only the first would be found.
constexpr StatusEntry kStatuses[] = {
    {0, "OK", "success"},
    {ERR_SHORT_READ, "ERR_SHORT_READ", "a read delivered fewer bytes than were asked for"},
    {ERR_WRONG_FORMAT, "ERR_WRONG_FORMAT", "the document is not one that this driver handles"},
    {ERR_NO_MEMORY, "ERR_NO_MEMORY", "memory exhausted"},
    {ERR_OUT_OF_RANGE, "ERR_OUT_OF_RANGE", "an index or number outside what exists"},
    {ERR_NO_TAG, "ERR_NO_TAG", "no such tag"},
    {ERR_WRITE, "ERR_WRITE", "writing a file failed or write access was refused"},
    {ERR_CLOSE, "ERR_CLOSE", "closing a file failed"},
    {ERR_CREATE, "ERR_CREATE", "creating a file failed"},
    {ERR_SHORT_WRITE, "ERR_SHORT_WRITE", "fewer bytes were written than asked"},
    {ERR_BAD_HANDLE, "ERR_BAD_HANDLE", "invalid handle"},
    {ERR_ACCESS, "ERR_ACCESS", "access refused"},
    {ERR_NOT_FOUND, "ERR_NOT_FOUND", "file or path not found, or no more files"},
    {ERR_OPEN, "ERR_OPEN", "a file or URL cannot be opened"},
    {ERR_SEEK, "ERR_SEEK", "a file position cannot be set or was not reached"},
    {ERR_NOT_SUPPORTED, "ERR_NOT_SUPPORTED", "the driver cannot do this"},
    {ERR_NO_DRIVER, "ERR_NO_DRIVER", "no driver to ask"},
    {ERR_END_OF_DATA, "ERR_END_OF_DATA", "the image data of the page is exhausted"},
    {ERR_FILE_SYSTEM, "ERR_FILE_SYSTEM", "file-system failure"},
    {ERR_DELETE, "ERR_DELETE", "deleting a file failed"},
    {ERR_NOT_RESTORED, "ERR_NOT_RESTORED",
     "a write failed and the bytes already written could not be put back"},
    {ERR_LOCKED, "ERR_LOCKED", "lock violation"},
    {ERR_SHARING, "ERR_SHARING", "sharing buffer exceeded"},
    {ERR_READ, "ERR_READ", "reading a file failed"},
    {ERR_BUFFER_TOO_SMALL, "ERR_BUFFER_TOO_SMALL", "the buffer cannot hold the tag byte string"},
    {ERR_FORMAT_NOT_LISTED, "ERR_FORMAT_NOT_LISTED", "no driver lists the format id"},
    {ERR_NO_IMAGE_DATA, "ERR_NO_IMAGE_DATA", "the page has neither StripOffsets nor TileOffsets"},
};

// Linear search by exact code; null when no row has it.
const StatusEntry *FindStatus(int32_t code) {
  // Bound by reference because the address of the row is returned; a copy would be gone after the
  // loop.
  for (const StatusEntry &entry : kStatuses)
    if (entry.code == code) return &entry;
  return nullptr;
}

} // namespace

extern "C" {

// Status 0 gives "OK". A code without a row gives null, not an empty string, so a host must test
// the result before printing it.
KEMTIFFN_EXPORT const char *KEMAPI KemtStatusName(int32_t status) {
  const StatusEntry *entry = FindStatus(status);
  return entry == nullptr ? nullptr : entry->name;
}

// Same lookup and same null answer as KemtStatusName; status 0 gives "success".
KEMTIFFN_EXPORT const char *KEMAPI KemtStatusText(int32_t status) {
  const StatusEntry *entry = FindStatus(status);
  return entry == nullptr ? nullptr : entry->text;
}

} // extern "C"
