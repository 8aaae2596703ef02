// The driver environment: the loaded drivers an image-file handle may use,
// in the order they were added. The entries form a circular doubly linked
// list whose head is the environment itself, so an empty environment's first
// and last links point at it. A driver's index is its position in the list,
// from 0; the two remembered indices say which driver opened the previous
// document of each kind (image-file open reads and writes them).
#pragma once

#include <cstdint>

#include "kemtiffn.h"

namespace kem {

struct DriverEntry;

// The links shared by the environment (as list head) and every entry.
struct DriverLinks {
  DriverEntry *next = nullptr;
  DriverEntry *previous = nullptr;
};

struct DriverEntry : DriverLinks {
  // The loaded driver library (driver_library.h); null for a driver that
  // lives in this process without a library of its own.
  void *library = nullptr;
  uint32_t driverId = 0;   // written by the driver's setup routine
  DriverFns fns = {};      // every slot the setup routine left alone is null
};

struct DriverEnv : DriverLinks {
  int32_t count = 0;
  int32_t primaryHint = -1;   // remembered driver index for documents
  int32_t secondaryHint = -1; // the same, while DriverChoiceTag is nonzero
  uint32_t handle = 0;        // this environment's own handle
};

// The environment a handle names, or null.
DriverEnv *DriverEnvFromHandle(uint32_t handle);

// The entry at index, or null when index is below 0 or not below the count.
DriverEntry *DriverEnvEntryAt(DriverEnv *env, int32_t index);

// Appends a zero-filled entry for a driver already set up (the loader fills
// library, driverId and fns); ERR_NO_MEMORY when it cannot be allocated.
int32_t DriverEnvAppend(DriverEnv *env, DriverEntry **made);

// Links an entry made with NewRecord (not yet in any list) in at the end.
void DriverEnvLink(DriverEnv *env, DriverEntry *entry);

// Unlinks and frees an entry, unloading its library when it has one.
void DriverEntryRelease(DriverEnv *env, DriverEntry *entry);
// Frees an entry that is in no list, unloading its library when it has one.
void DriverEntryDiscard(DriverEntry *entry);

} // namespace kem
