// What an environment tells about its drivers: count, file-type names, ids,
// and the drivers' format catalogues. A driver's statuses are forwarded as
// they come; what it writes back is only trusted after a success, and only
// within bounds: counts are held to what a catalogue can hold, and texts are
// written by the driver into room of the library's own and handed on ended,
// at most kTextRoom bytes, so a careless driver can neither make a host loop
// 32,767 times per level nor leave it a list without an end.
#include <cstring>

#include "imagefile/driver_env.h"
#include "platform/memory.h"

namespace kem {
namespace {

// The most bytes of a file-type list or a catalogue name handed to the host,
// and the room the driver writes them into (more, so that a driver that
// writes past the host's share still writes into memory of its own).
constexpr size_t kTextRoom = 4096;
constexpr size_t kDriverRoom = 65536;

// The most answers a count query forwards: a catalogue row holds at most 8
// image types, each with at most 8 compressions, and the distinct values of
// queries 107 to 109 come from those; rows are held to 256.
int16_t CountLimit(uint32_t query) {
  switch (query) {
    case QUERY_IMAGE_TYPES:
    case QUERY_COMPRESSIONS:
    case QUERY_SAMPLES_PER_PIXEL:
    case QUERY_PHOTOMETRIC:
    case QUERY_BITS_PER_SAMPLE:
      return 8;
    case QUERY_CALLBACK:
      return 1;
    default:
      return 256;
  }
}

// Copies what the driver wrote into room to out: a list (entries ended by an
// empty one) or one text, cut to kTextRoom bytes and always ended.
void HandOnText(const char *room, char *out, bool list) {
  size_t length = 0; // bytes before the end mark
  size_t mark = list ? 2 : 1;
  while (length + mark < kTextRoom &&
         !(room[length] == '\0' && (!list || room[length + 1] == '\0'))) {
    ++length;
  }
  std::memcpy(out, room, length);
  std::memset(out + length, 0, mark);
}

// Room for a driver to write a text into, zero-filled; null when memory is
// exhausted.
char *DriverRoom() { return static_cast<char *>(RawAlloc(kDriverRoom, true)); }

// True when the driver at index lists formatId among its formats (query
// QUERY_FORMATS). A driver without the catalogue slots, or whose count query
// fails or counts nothing, lists none.
bool DriverListsFormat(DriverEnv *env, DriverEntry *entry, int32_t index,
                       const FormatSelector &asked) {
  const DriverFns &fns = entry->fns;
  if (fns.GetFormatCount == nullptr || fns.GetFormat == nullptr) return false;
  FormatSelector probe = asked;
  probe.env = env->handle;
  probe.driverIndex = index;
  int16_t count = 0;
  if (fns.GetFormatCount(&probe, QUERY_FORMATS, &count) != 0) return false;
  if (count > CountLimit(QUERY_FORMATS)) count = CountLimit(QUERY_FORMATS);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    if (fns.GetFormat(&probe, QUERY_FORMATS, i, nullptr, &value) == 0 && value == asked.formatId) {
      return true;
    }
  }
  return false;
}

// The driver a selector names: by index, or with index -1 the first that
// lists the selector's format id.
int32_t SelectedDriver(const FormatSelector *selector, DriverEntry **found) {
  if (selector == nullptr) return ERR_OUT_OF_RANGE;
  DriverEnv *env = DriverEnvFromHandle(selector->env);
  if (env == nullptr) return ERR_BAD_HANDLE;
  if (selector->driverIndex == -1) {
    for (int32_t i = 0; i < env->count; ++i) {
      DriverEntry *entry = DriverEnvEntryAt(env, i);
      if (DriverListsFormat(env, entry, i, *selector)) {
        *found = entry;
        return 0;
      }
    }
    return ERR_FORMAT_NOT_LISTED;
  }
  *found = DriverEnvEntryAt(env, selector->driverIndex);
  return *found != nullptr ? 0 : ERR_OUT_OF_RANGE;
}

// The entry at index, for a query whose output must not be null.
int32_t EntryWithOutput(KemDriverEnv handle, int32_t index, const void *output,
                        DriverEntry **found) {
  DriverEnv *env = DriverEnvFromHandle(handle);
  if (env == nullptr) return ERR_BAD_HANDLE;
  *found = DriverEnvEntryAt(env, index);
  if (*found == nullptr) return ERR_OUT_OF_RANGE;
  return output != nullptr ? 0 : ERR_OUT_OF_RANGE;
}

}  // namespace
}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetCount(KemDriverEnv handle, int32_t *count) {
  DriverEnv *env = DriverEnvFromHandle(handle);
  if (env == nullptr) return ERR_BAD_HANDLE;
  if (count == nullptr) return ERR_OUT_OF_RANGE;
  *count = env->count;
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetName(KemDriverEnv handle, int32_t index,
                                                          char *buffer) {
  DriverEntry *entry = nullptr;
  int32_t status = EntryWithOutput(handle, index, buffer, &entry);
  if (status != 0) return status;
  char *room = DriverRoom();
  if (room == nullptr) return ERR_NO_MEMORY;
  status = entry->fns.GetName(room);
  HandOnText(room, buffer, true);
  RawFree(room);
  return status;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetID(KemDriverEnv handle, int32_t index,
                                                        uint32_t *id) {
  DriverEntry *entry = nullptr;
  int32_t status = EntryWithOutput(handle, index, id, &entry);
  if (status == 0) *id = entry->driverId;
  return status;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetTags(KemDriverEnv, void *) {
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetFormatCount(const FormatSelector *selector,
                                                                 uint32_t query, int16_t *count) {
  DriverEntry *entry = nullptr;
  int32_t status = SelectedDriver(selector, &entry);
  if (status != 0) return status;
  if (entry->fns.GetFormatCount == nullptr) return ERR_NOT_SUPPORTED;
  status = entry->fns.GetFormatCount(selector, query, count);
  if (status == 0 && count != nullptr && *count > CountLimit(query)) *count = CountLimit(query);
  return status;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetFormat(const FormatSelector *selector,
                                                            uint32_t query, int16_t index,
                                                            char *name, uint32_t *value) {
  DriverEntry *entry = nullptr;
  int32_t status = SelectedDriver(selector, &entry);
  if (status != 0) return status;
  if (entry->fns.GetFormat == nullptr) return ERR_NOT_SUPPORTED;
  if (name == nullptr) return entry->fns.GetFormat(selector, query, index, name, value);
  char *room = DriverRoom();
  if (room == nullptr) return ERR_NO_MEMORY;
  status = entry->fns.GetFormat(selector, query, index, room, value);
  // Name blocks of rows (description, NUL, pattern, NUL, NUL) are lists.
  HandOnText(room, name, query == QUERY_FORMATS || query == QUERY_ALL_FORMATS);
  RawFree(room);
  return status;
}
