// What an environment tells about its drivers: count, file-type names, ids,
// and the drivers' format catalogues. A driver's answers are forwarded as
// they come; what it writes back is only trusted after a success.
#include "imagefile/driver_env.h"

namespace kem {
namespace {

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
  return status != 0 ? status : entry->fns.GetName(buffer);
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
  return entry->fns.GetFormatCount(selector, query, count);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetFormat(const FormatSelector *selector,
                                                            uint32_t query, int16_t index,
                                                            char *name, uint32_t *value) {
  DriverEntry *entry = nullptr;
  int32_t status = SelectedDriver(selector, &entry);
  if (status != 0) return status;
  if (entry->fns.GetFormat == nullptr) return ERR_NOT_SUPPORTED;
  return entry->fns.GetFormat(selector, query, index, name, value);
}
