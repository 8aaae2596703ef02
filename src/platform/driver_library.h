// Driver libraries on disk: a driver file ("*.KMJ") is a small text file that
// names the shared object to load, by file name, in the driver file's own
// directory. This module reads a driver file, loads the library it names by
// its full path (never through a search of the system's library path), looks
// up entry points and unloads libraries again.
//
// Driver file form: the first line that is neither blank nor a comment (a line
// whose first non-blank character is '#' or ';') is the library's file name,
// with blanks around it and a final carriage return ignored. The name holds no
// '/', and the file is at most kDriverFileLimit bytes.
//
// Names in a directory match without regard to case, as on Windows: a name
// spelled exactly as asked wins, otherwise the first entry equal to it ignoring
// case.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kem {

inline constexpr size_t kDriverFileLimit = 4096;

// Writes directory followed by name into out (size bytes) when the whole text
// fits; false (out empty) when it does not: a cut path names another file.
bool JoinPath(char *out, size_t size, const char *directory, const char *name);

// Finds the entry of directory whose name equals name ignoring case and writes
// its full path (directory, then the entry's own spelling) into out. False
// when there is none or the path does not fit.
bool FindNameInDirectory(const char *directory, const char *name, char *out, size_t size);

// Reads the library name out of a driver file's text (length bytes); false
// when the text names none or names it with a directory.
bool ParseDriverFile(const char *text, size_t length, char *library, size_t size);

// Loads the library that the driver file driverFile of directory names, from
// directory (with or without its final '/'). Null when the driver file or its
// library is missing, unreadable, not a regular file, or does not load. A
// library that is a copy of this library (LibraryIsThisLibrary) is not
// loaded: the handle is this library's own, already loaded.
void *DriverLibraryLoad(const char *directory, const char *driverFile);
// The address of the entry point name of the library itself (not of a
// library it depends on), or null.
void *DriverLibraryEntry(void *library, const char *name);
// Unloads a library that DriverLibraryLoad returned; null is ignored.
void DriverLibraryUnload(void *library);
// The path of the library's file as it was loaded; false when unknown or it
// does not fit.
bool DriverLibraryPath(void *library, char *out, size_t size);

}  // namespace kem
