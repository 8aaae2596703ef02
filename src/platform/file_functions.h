// The default file functions over a table of operations per open file
// (FileOps): local files over POSIX descriptors, and URL files. Every document handle starts with the table that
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

// Small reads of a local file are served from aligned blocks of the file
// kept with it: the TIFF driver walks a chain of directories with 2- and
// 4-byte reads. A jump to a directory fetches the one block that holds it:
// small blocks keep that read short when the directories lie far apart.
inline constexpr uint32_t kFileBlockSize = 1024;
// While reads run on past the blocks last fetched, each fetch takes twice as
// many blocks, up to this many (64 KiB): a chain of directories that lie
// together costs a read per 64 KiB.
inline constexpr uint32_t kFileLongestRun = 64;
// Reads shorter than this go through the blocks; longer ones go straight to
// the file.
inline constexpr uint32_t kFileBufferedReadLimit = 2048;

struct BlockCache;
// The largest position a record holds; a transfer never moves past it.
inline constexpr int64_t kLargestPosition = INT64_MAX;

// The bytes one read at position delivers of the length asked: the count is
// a signed 32-bit value, so at most 2^31 - 1, and never past the largest
// position.
inline uint32_t ReadableLength(int64_t position, uint32_t length) {
  int64_t room = kLargestPosition - position;
  if (room > INT32_MAX) room = INT32_MAX;
  return room < length ? static_cast<uint32_t>(room) : length;
}

struct FileRecord;

// The operations of one kind of open file, chosen when the file is opened
// (file_kinds.h): a local file, a URL, and whatever else a record may stand
// for later (a Windows handle, a host's own file object). The functions of
// the table above dispatch through it and never ask which kind they hold.
struct FileOps {
  // Up to length bytes at the record's position, which moves on by the bytes
  // read: the count (0 at the end) or a status.
  int32_t (*read)(FileRecord *record, void *buffer, uint32_t length);
  // length bytes at the record's position, which moves on by the bytes
  // written: 0 or a status.
  int32_t (*write)(FileRecord *record, const void *data, uint32_t length);
  // The size of the file as Seek from the end sees it, or a status.
  int64_t (*end)(FileRecord *record);
  int32_t (*flush)(FileRecord *record);
  // Releases the kind's state (record->object); the status of the release.
  int32_t (*close)(FileRecord *record);
  // Seek origins other than 0, 1 and 2: counted from the start when true,
  // refused as an invalid parameter otherwise.
  bool otherOriginsFromStart;
  // Optional (null: the kind cannot): copies up to length bytes of source, a
  // record of the same kind, from offset from to this record's position,
  // which moves on by the bytes copied, without passing them through memory.
  // The count copied, short (0 included) when the pair of files refuses or
  // the source ends, the caller then moving the rest itself; or a status.
  int64_t (*copyFrom)(FileRecord *record, FileRecord *source, int64_t from,
                      uint32_t length) = nullptr;
};

struct FileRecord {
  const FileOps *ops = nullptr; // null until a kind is attached
  void *object = nullptr;       // the kind's state, owned through ops
  // Set when write access was asked but the file is open for reading only;
  // the first FileWrite reopens it with the asked access.
  uint32_t writePending = 0;
  uint32_t access = 0;  // kAccessRead, kAccessWrite or kAccessReadWrite
  uint32_t share = 0;   // share bits 4-7 as asked; recorded, not enforced
  uint32_t handle = 0;  // this record's file number
  int64_t position = 0; // the file position; every kind reads and writes at it
  // The cache of small reads of a kind that lets its bytes be looked at in
  // place (FilePeek); null for the others.
  BlockCache *peekable = nullptr;
};

// The record behind a file number of the default functions, or null.
FileRecord *FileFromNumber(int32_t file);

// Six of the seven default functions, in the order of the IOFns table.
int32_t KEMAPI FileCreate(const char *name, uint32_t u1, uint32_t u2, uint32_t u3,
                          uint32_t attributes);
int32_t KEMAPI FileDelete(const char *name, uint32_t u);
int32_t KEMAPI FileClose(int32_t file);
int32_t KEMAPI FileWrite(int32_t file, const void *data, uint32_t length);
int32_t KEMAPI FileRead(int32_t file, void *buffer, uint32_t length);
int32_t KEMAPI FileSeek(int32_t file, int32_t offset, int32_t origin);
// The Seek64 slot of the default table: as FileSeek, every position reachable.
int32_t KEMAPI FileSeek64(int32_t file, int64_t offset, int32_t origin, int64_t *position);
// The flush slot.
int32_t KEMAPI FileFlush(int32_t file);

// Copies length bytes of file source from offset from to file target at its
// position, inside the system, where both are files of one kind that can
// (FileOps::copyFrom): the count copied, short or 0 where they cannot, the
// caller moving the rest by reading and writing; or a status.
int64_t FileCopyFrom(int32_t target, int32_t source, int64_t from, uint32_t length);

// A local file's read at the record's position, which it moves on: a read
// shorter than kFileBufferedReadLimit goes through cache, a longer one
// straight through the cache's fetch function. The file is taken as one that
// may grow (by this record's writes or anyone else's), so the cache is not
// told its size. The count read, or a status.
int32_t FileReadThroughBlocks(FileRecord *record, BlockCache *cache, void *buffer, uint32_t length);

// Bytes of file at offset where its kind holds them in memory (a local
// file's blocks), for a reader of many small fields: a pointer and, in
// *available, how many bytes follow it there; valid until the next operation
// on the file. Null when the kind keeps none, the file cannot be read or it
// ends; the caller then reads as usual.
const uint8_t *FilePeek(int32_t file, int64_t offset, uint32_t *available);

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

// The status that stands for errno (GetLastError on Windows); fallback when
// the number has no meaning of its own in the table (and when it is 0: a
// failure is never reported as success).
int32_t FileErrorStatus(int32_t fallback);
#ifdef _WIN32
// The status that stands for a Win32 error number (GetLastError).
int32_t Win32ErrorStatus(uint32_t errorNumber, int32_t fallback);
#else
// The same mapping for a given error number.
int32_t ErrnoStatus(int errorNumber, int32_t fallback);
#endif

} // namespace kem
