// The default file functions: local files over POSIX descriptors, with a seam
// for URL files (url_seam.h). Every document handle starts with the table that
// DefaultIOFns() (tiff/tiff_default_io.h) makes of them; a host may replace it
// with its own.
//
// File numbers are handles of the handle table (HandleKind::File), so they are
// always non-negative and a closed or foreign number resolves to nothing; the
// functions answer such a number as the platform answers an invalid handle.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "kemtiffn.h"

namespace kem {

// Access asked for in bits 0-1 of the Open mode word.
inline constexpr uint32_t kAccessRead = 0;
inline constexpr uint32_t kAccessWrite = 1;
inline constexpr uint32_t kAccessReadWrite = 2;
inline constexpr uint32_t kAccessMask = 0x03;
inline constexpr uint32_t kShareMask = 0xF0;

// Small reads are served from an aligned block of the file kept in the record:
// the TIFF driver walks a chain of directories with 2- and 4-byte reads, and a
// block this size holds a typical directory with its neighbours.
inline constexpr uint32_t kFileBlockSize = 4096;
// Reads shorter than this go through the block; longer ones go straight to the
// file.
inline constexpr uint32_t kFileBufferedReadLimit = kFileBlockSize / 2;

struct UrlFile; // state of an open URL, owned by the URL client

struct FileRecord {
  int fd = -1;            // descriptor of the local file; -1 when none
  UrlFile *url = nullptr; // non-null marks a URL file
  // Set when write access was asked but the file is open for reading only;
  // the first FileWrite reopens it with the asked access.
  uint32_t writePending = 0;
  char name[PATH_MAX] = {}; // the local path the file was opened with
  uint32_t access = 0;      // kAccessRead, kAccessWrite or kAccessReadWrite
  uint32_t share = 0;       // share bits 4-7 as asked; recorded, not enforced
  uint32_t handle = 0;      // this record's file number

  int descriptorAccess = 0; // O_RDONLY, O_WRONLY or O_RDWR: what fd really allows
  int64_t position = 0;     // the file position; reads and writes use pread/pwrite
  // The cached block: bufferLength valid bytes of the file from bufferStart
  // (a multiple of kFileBlockSize); 0 bytes means empty.
  int64_t bufferStart = 0;
  uint32_t bufferLength = 0;
  alignas(64) uint8_t buffer[kFileBlockSize];
};

// The record behind a file number of the default functions, or null.
FileRecord *FileFromNumber(int32_t file);

// Opens path with the open(2) flags (O_CLOEXEC added) and refuses what cannot
// serve as a document: directories, FIFOs, sockets and character devices. -1
// with errno set on failure.
int OpenLocalFile(const char *path, int flags, unsigned mode);

// Six of the seven default functions, in the order of the IOFns table.
int32_t KEMAPI FileCreate(const char *name, uint32_t u1, uint32_t u2, uint32_t u3,
                          uint32_t attributes);
int32_t KEMAPI FileDelete(const char *name, uint32_t u);
int32_t KEMAPI FileClose(int32_t file);
int32_t KEMAPI FileWrite(int32_t file, const void *data, uint32_t length);
int32_t KEMAPI FileRead(int32_t file, void *buffer, uint32_t length);
int32_t KEMAPI FileSeek(int32_t file, int32_t offset, int32_t origin);
// The flush slot: fdatasync of a local file; nothing to do for a URL file.
int32_t KEMAPI FileFlush(int32_t file);

// The default Open, given the base location as a string: baseLength bytes of
// base (no zero needed; 0 bytes or null: none) against which a relative URL
// name is resolved. The table's Open slot takes the base as the handle of a
// tag (u3) and is made above this layer, where tags are known.
int32_t FileOpenAt(const char *name, const char *base, size_t baseLength, uint32_t mode);

// The default Create, given the base location as FileOpenAt takes it. A name
// that is a URL, or any name but a file: URL under a URL base, is refused
// with ERR_ACCESS: URL files are never written, and their names never become
// local files. Otherwise FileCreate.
int32_t FileCreateAt(const char *name, const char *base, size_t baseLength, uint32_t attributes);

// The status that stands for errno; fallback when errno has no meaning of its
// own in the table (and when it is 0: a failure is never reported as success).
int32_t FileErrorStatus(int32_t fallback);
// The same mapping for a given error number.
int32_t ErrnoStatus(int errorNumber, int32_t fallback);

} // namespace kem
