/* Documents made in memory: a file-function table (IOFns) whose files are
 * growable buffers, so that the library composes a small document with no
 * system call and the tool writes it out whole in one (copy's one document
 * per page). */
#include <stdlib.h>
#include <string.h>

#include "kemtiff.h"

/* One memory file at a time is all the tool needs: a second Create while
 * it is open fails rather than clobber it. */
enum { kSlots = 1 };
static MemoryFile slots[kSlots];
static int used[kSlots];

static MemoryFile *SlotOf(int32_t file) {
  return file >= 0 && file < kSlots && used[file] ? &slots[file] : NULL;
}

static int32_t KEMAPI MemoryCreate(const char *name, uint32_t u1, uint32_t u2, uint32_t u3,
                                   uint32_t attributes) {
  (void)name, (void)u1, (void)u2, (void)u3, (void)attributes;
  for (int32_t i = 0; i < kSlots; ++i) {
    if (used[i]) continue;
    used[i] = 1;
    slots[i].size = slots[i].position = 0;
    return i;
  }
  return ERR_CREATE;
}

static int32_t KEMAPI MemoryOpen(const char *name, uint32_t u1, uint32_t u2, uint32_t base,
                                 uint32_t mode) {
  (void)name, (void)u1, (void)u2, (void)base, (void)mode;
  return ERR_OPEN; /* only new documents live in memory */
}

static int32_t KEMAPI MemoryDelete(const char *name, uint32_t u) {
  (void)name, (void)u;
  return 0;
}

static int32_t KEMAPI MemoryClose(int32_t file) {
  if (SlotOf(file) == NULL) return ERR_BAD_HANDLE;
  used[file] = 0; /* the bytes stay until the next Create of the slot */
  return 0;
}

static int32_t KEMAPI MemoryWrite(int32_t file, const void *data, uint32_t length) {
  MemoryFile *memory = SlotOf(file);
  if (memory == NULL) return ERR_BAD_HANDLE;
  size_t end = memory->position + length;
  if (end > INT32_MAX) return ERR_WRITE;
  if (end > memory->capacity) {
    size_t capacity = memory->capacity == 0 ? 1 << 16 : memory->capacity;
    while (capacity < end) capacity *= 2;
    uint8_t *grown = realloc(memory->bytes, capacity);
    if (grown == NULL) return ERR_NO_MEMORY;
    memory->bytes = grown;
    memory->capacity = capacity;
  }
  /* A write past the end leaves zeros in the gap, as a file does. */
  if (memory->position > memory->size)
    memset(memory->bytes + memory->size, 0, memory->position - memory->size);
  memcpy(memory->bytes + memory->position, data, length);
  memory->position = end;
  if (end > memory->size) memory->size = end;
  return (int32_t)length;
}

static int32_t KEMAPI MemoryRead(int32_t file, void *buffer, uint32_t length) {
  MemoryFile *memory = SlotOf(file);
  if (memory == NULL) return ERR_BAD_HANDLE;
  size_t left = memory->position < memory->size ? memory->size - memory->position : 0;
  size_t n = length < left ? length : left;
  memcpy(buffer, memory->bytes + memory->position, n);
  memory->position += n;
  return (int32_t)n;
}

static int32_t KEMAPI MemorySeek(int32_t file, int32_t offset, int32_t origin) {
  MemoryFile *memory = SlotOf(file);
  if (memory == NULL) return ERR_BAD_HANDLE;
  int64_t base = origin == 0 ? 0 : origin == 1 ? (int64_t)memory->position : (int64_t)memory->size;
  int64_t position = base + offset;
  if (position < 0 || position > INT32_MAX) return ERR_SEEK;
  memory->position = (size_t)position;
  return (int32_t)position;
}

static int32_t KEMAPI MemoryFlush(int32_t file) {
  return SlotOf(file) == NULL ? ERR_BAD_HANDLE : 0;
}

int32_t UseMemoryFiles(KemTiffDoc doc) {
  DriverFns driver;
  int32_t status = TiffDriverFns(&driver);
  if (status != 0) return status;
  if (driver.SetIOFns == NULL) return ERR_NOT_SUPPORTED;
  IOFns fns;
  memset(&fns, 0, sizeof fns);
  fns.Create = MemoryCreate;
  fns.Delete = MemoryDelete;
  fns.Open = MemoryOpen;
  fns.Close = MemoryClose;
  fns.Write = MemoryWrite;
  fns.Read = MemoryRead;
  fns.Seek = MemorySeek;
  fns.Flush = MemoryFlush;
  return driver.SetIOFns(doc, &fns);
}

uint8_t *TakeMemoryFile(size_t *size) {
  uint8_t *bytes = slots[0].bytes;
  *size = slots[0].size;
  memset(&slots[0], 0, sizeof slots[0]);
  return bytes;
}

void FreeMemoryFiles(void) {
  for (int i = 0; i < kSlots; ++i) {
    free(slots[i].bytes);
    memset(&slots[i], 0, sizeof slots[i]);
    used[i] = 0;
  }
}
