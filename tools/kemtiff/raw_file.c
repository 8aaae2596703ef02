/* The document's bytes as stored, read through the same file functions the
 * document uses (the TIFF driver's table hands them out in its GetIOFns
 * slot), so that check and extract read a URL exactly as they read a file. */
#include <string.h>

#include "kemtiff.h"

int32_t TiffDriverFns(DriverFns *driver) {
  uint32_t driverId = 0;
  memset(driver, 0, sizeof *driver);
  return KemIFSetup(&driverId, driver);
}

/* Through Seek64 where the table has it, so that every position of a file
 * past 2 GiB is reached; a 32-bit table ends at 2^31 - 1. */
static int32_t RawSeek(RawFile *raw, int64_t offset, int32_t origin, int64_t *position) {
  if (raw->seek64 != NULL) return raw->seek64(raw->file, offset, origin, position);
  if (offset > INT32_MAX) return ERR_SEEK;
  int32_t reached = raw->io.Seek(raw->file, (int32_t)offset, origin);
  if (reached < 0) return reached;
  *position = reached;
  return 0;
}

int32_t RawFileOpen(KemTiffDoc doc, const char *path, RawFile *raw) {
  memset(raw, 0, sizeof *raw);
  raw->file = -1;
  IOFns64 table;
  memset(&table, 0, sizeof table);
  table.size = sizeof table;
  int32_t status = KemTiffGetIOFns64(doc, &table);
  if (status != 0) return status;
  raw->io = table.fns;
  raw->seek64 = table.Seek64;
  if (raw->io.Open == NULL || raw->io.Read == NULL || (raw->io.Seek == NULL && raw->seek64 == NULL))
    return ERR_NO_DRIVER;
  KemtList settings = KemTiffDocTags(doc);
  const char *name = ReadablePath(path); /* "-": the spooled standard input */
  if (name == NULL) return ERR_READ;
  int32_t file =
      raw->io.Open(name, TagLong(settings, OpenParamTag, 0), TagLong(settings, CreatorCodeTag, 0),
                   TagLong(settings, BaseLocationTag, 0), FILE_ACCESS_READ);
  if (file < 0) return file;
  raw->file = file;
  int64_t size = 0;
  status = RawSeek(raw, 0, 2, &size);
  if (status != 0) {
    RawFileClose(raw);
    return status;
  }
  raw->size = (uint64_t)size;
  raw->bigEndian = TagLong(settings, ByteOrderTag, 0x4949) == 0x4D4D;
  return 0;
}

void RawFileClose(RawFile *raw) {
  if (raw->file >= 0 && raw->io.Close != NULL) raw->io.Close(raw->file);
  raw->file = -1;
}

int32_t RawFileRead(RawFile *raw, uint64_t offset, void *buffer, uint32_t length) {
  if (offset > raw->size || length > raw->size - offset) return ERR_SHORT_READ;
  int64_t position = 0;
  int32_t status = RawSeek(raw, (int64_t)offset, 0, &position);
  if (status != 0) return status;
  uint8_t *bytes = buffer;
  while (length > 0) {
    int32_t got = raw->io.Read(raw->file, bytes, length);
    if (got < 0) return got;
    if (got == 0) return ERR_SHORT_READ;
    bytes += got;
    length -= (uint32_t)got;
  }
  return 0;
}

uint16_t RawU16(const RawFile *raw, const uint8_t *bytes) {
  return raw->bigEndian ? (uint16_t)(bytes[0] << 8 | bytes[1])
                        : (uint16_t)(bytes[1] << 8 | bytes[0]);
}

uint64_t RawU64(const RawFile *raw, const uint8_t *bytes) {
  const uint64_t first = RawU32(raw, bytes), second = RawU32(raw, bytes + 4);
  return raw->bigEndian ? first << 32 | second : second << 32 | first;
}

uint32_t RawU32(const RawFile *raw, const uint8_t *bytes) {
  return raw->bigEndian ? (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 |
                              (uint32_t)bytes[2] << 8 | bytes[3]
                        : (uint32_t)bytes[3] << 24 | (uint32_t)bytes[2] << 16 |
                              (uint32_t)bytes[1] << 8 | bytes[0];
}
