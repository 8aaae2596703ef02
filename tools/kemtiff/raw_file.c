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

int32_t RawFileOpen(KemTiffDoc doc, const char *path, RawFile *raw) {
  memset(raw, 0, sizeof *raw);
  raw->file = -1;
  DriverFns driver;
  int32_t status = TiffDriverFns(&driver);
  if (status != 0) return status;
  if (driver.GetIOFns == NULL) return ERR_NOT_SUPPORTED;
  status = driver.GetIOFns(doc, &raw->io);
  if (status != 0) return status;
  if (raw->io.Open == NULL || raw->io.Read == NULL || raw->io.Seek == NULL) return ERR_NO_DRIVER;
  KemtList settings = KemTiffDocTags(doc);
  const char *name = ReadablePath(path); /* "-": the spooled standard input */
  if (name == NULL) return ERR_READ;
  int32_t file =
      raw->io.Open(name, TagLong(settings, OpenParamTag, 0), TagLong(settings, CreatorCodeTag, 0),
                   TagLong(settings, BaseLocationTag, 0), FILE_ACCESS_READ);
  if (file < 0) return file;
  raw->file = file;
  int32_t size = raw->io.Seek(file, 0, 2);
  if (size < 0) {
    RawFileClose(raw);
    return size;
  }
  raw->size = (uint32_t)size;
  raw->bigEndian = TagLong(settings, ByteOrderTag, 0x4949) == 0x4D4D;
  return 0;
}

void RawFileClose(RawFile *raw) {
  if (raw->file >= 0 && raw->io.Close != NULL) raw->io.Close(raw->file);
  raw->file = -1;
}

int32_t RawFileRead(RawFile *raw, uint32_t offset, void *buffer, uint32_t length) {
  if (offset > raw->size || length > raw->size - offset) return ERR_SHORT_READ;
  int32_t position = raw->io.Seek(raw->file, (int32_t)offset, 0);
  if (position < 0) return position;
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

uint32_t RawNarrow(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : (uint32_t)value;
}

uint32_t RawU32(const RawFile *raw, const uint8_t *bytes) {
  return raw->bigEndian ? (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 |
                              (uint32_t)bytes[2] << 8 | bytes[3]
                        : (uint32_t)bytes[3] << 24 | (uint32_t)bytes[2] << 16 |
                              (uint32_t)bytes[1] << 8 | bytes[0];
}
