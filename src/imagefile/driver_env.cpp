// Making and freeing driver environments and walking their entries.
#include "imagefile/driver_env.h"

#include "platform/driver_library.h"
#include "platform/handle_table.h"
#include "platform/memory.h"

namespace kem {
namespace {

// The environment and an entry share only their links, so the cast goes through DriverLinks. The
// result serves for linking and comparing; its library or fns must not be read.
DriverEntry *Head(DriverEnv *env) {
  return static_cast<DriverEntry *>(static_cast<DriverLinks *>(env));
}

}  // namespace

DriverEnv *DriverEnvFromHandle(uint32_t handle) {
  return HandleGet<DriverEnv>(handle, HandleKind::DriverEnv);
}

DriverEntry *DriverEnvEntryAt(DriverEnv *env, int32_t index) {
  if (env == nullptr || index < 0 || index >= env->count) return nullptr;
  // The range check above keeps the walk from reaching the head, which is no entry.
  DriverEntry *entry = env->next;
  for (int32_t i = 0; i < index; ++i) entry = entry->next;
  return entry;
}

void DriverEnvLink(DriverEnv *env, DriverEntry *entry) {
  // The old last link must be read before it is overwritten. In an empty environment it is the
  // head itself, so the next store through it sets env->next.
  entry->next = Head(env);
  entry->previous = env->previous;
  env->previous->next = entry;
  env->previous = entry;
  ++env->count;
}

int32_t DriverEnvAppend(DriverEnv *env, DriverEntry **made) {
  DriverEntry *entry = NewRecord<DriverEntry>();
  if (entry == nullptr) return ERR_NO_MEMORY;
  DriverEnvLink(env, entry);
  *made = entry;
  return 0;
}

void DriverEntryDiscard(DriverEntry *entry) {
  // Entries of drivers that live in this process carry no library.
  DriverLibraryUnload(entry->library);
  DeleteRecord(entry);
}

// Entries behind this one move down by one index.
void DriverEntryRelease(DriverEnv *env, DriverEntry *entry) {
  entry->previous->next = entry->next;
  entry->next->previous = entry->previous;
  entry->next = entry->previous = nullptr;
  --env->count;
  DriverEntryDiscard(entry);
}

}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvNew(KemDriverEnv *out) {
  if (out == nullptr) return ERR_OUT_OF_RANGE;
  DriverEnv *env = NewRecord<DriverEnv>();
  if (env == nullptr) return ERR_NO_MEMORY;
  // An empty ring points at itself; KemIFEnvFree stops on this condition.
  env->next = env->previous = Head(env);
  env->handle = HandleAlloc(HandleKind::DriverEnv, env);
  if (env->handle == 0) {
    DeleteRecord(env);
    return ERR_NO_MEMORY;
  }
  *out = env->handle;
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvFree(KemDriverEnv handle) {
  DriverEnv *env = DriverEnvFromHandle(handle);
  // A handle that names no environment counts as success.
  if (env == nullptr) return 0;
  while (env->next != Head(env)) DriverEntryRelease(env, env->next);
  // The handle goes before the record, so it never names freed memory.
  HandleRelease(env->handle);
  DeleteRecord(env);
  return 0;
}
