// The fixed file version of a library file, read from the file on disk
// without loading it, and the file's modification time: the two things the
// driver environment compares when the same driver library lies in two
// directories.
//
// The version is an ELF note (KEM_VERSION_NOTE in kemtiffn.h): owner name
// "KEMSOFT", type 1, a descriptor of two 32-bit words in the file's byte
// order, the most significant word first ((major << 16) | minor), then the
// least significant ((build << 16) | revision). It is looked for in the note
// segments and in the note sections of 32- and 64-bit ELF files of either
// byte order. A file without it, or one that cannot be read, is version 0, 0.
// The notes walked in one file are bounded in bytes (256 KiB), not only in
// count, whatever its headers say.
#pragma once

#include <cstdint>

namespace kem {

struct FileVersion {
  uint32_t mostSignificant = 0;
  uint32_t leastSignificant = 0;
};

FileVersion LibraryFileVersion(const char *path);

// True when the library file is a copy of this library, of any version: it
// carries this library's version-texts note (owner "KEMSOFT", type 2, texts
// "Image File I/O Library" and "KEMTIFF"), or its own name (DT_SONAME) is
// libkemtiffn.so or begins with "libkemtiffn.so.".
bool LibraryIsThisLibrary(const char *path);

// Seconds since 1970 of the file's last modification; 0 when its status
// cannot be read.
int64_t FileModificationSeconds(const char *path);

}  // namespace kem
