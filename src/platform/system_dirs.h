// The directories the library computes once when it is loaded: the directory
// that stands for the Windows directory (it holds the profile file
// "KEMTOOLS.INI" and the shared driver directory), the directory of the
// library's own file, and the shared driver directory.
//
// The Windows directory is named by the environment variable
// KEMTIFFN_WINDOWS_DIR, read once at load; without it (or when it is empty)
// it is kDefaultWindowsDirectory. A directory whose path does not fit PATH_MAX
// is never shortened: it is empty (none), and so is everything made from it.
#pragma once

#include <cstdint>

namespace kem {

inline constexpr const char *kWindowsDirectoryVariable = "KEMTIFFN_WINDOWS_DIR";
inline constexpr const char *kDefaultWindowsDirectory = "/etc/kemtiffn";

// The Windows directory as named, without a final '/' added.
const char *WindowsDirectory();
// The directory of the file this library was loaded from, as a full real
// path (realpath at load) ending with '/'; empty when it cannot be found.
const char *ModuleDirectory();
// The real path of that file itself; empty when it cannot be found.
const char *ModuleFile();
// The Windows directory followed by '/' (when it does not end with one) and
// "KEMSOFT/".
const char *SharedDriverDirectory();

namespace testing {
// Computes the module directory as if this library had been loaded from file
// (relative to the working directory now); null computes it afresh from
// where it was loaded.
void SetModuleFile(const char *file);
// Points the Windows directory (and so the shared driver directory and the
// profile file) at directory; null reads the environment again. The TIFF
// driver's cached profile value is reset separately (tiff_internal.h).
void SetWindowsDirectory(const char *directory);
} // namespace testing

} // namespace kem
