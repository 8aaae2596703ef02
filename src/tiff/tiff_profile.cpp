// The one profile setting of the TIFF driver: "IFDBeforeData" in section
// "KEMIFTIF" of "KEMTOOLS.INI" in the Windows directory, read once per process.
#include <climits>
#include <cstring>

#include "platform/profile_file.h"
#include "platform/system_dirs.h"
#include "tiff/tiff_internal.h"

namespace kem {
namespace {

// -1: not read yet; otherwise the cached switch. Unguarded: two threads
// making their first TiffDoc at once both read the same file.
int32_t cachedSwitch = -1;

// Leading white space, an optional sign, then decimal digits up to the first
// other character; no digits gives 0. Only whether it is zero matters, so
// overflow needs no care beyond not wrapping into zero.
bool TextIsNonzero(const char *text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
         *text == '\f')
    ++text;
  if (*text == '+' || *text == '-') ++text;
  bool nonzero = false;
  for (; *text >= '0' && *text <= '9'; ++text) nonzero = nonzero || *text != '0';
  return nonzero;
}

} // namespace

int32_t TiffReadProfile() {
  if (cachedSwitch >= 0) return cachedSwitch;
  cachedSwitch = 1;
  char path[PATH_MAX];
  const char *directory = WindowsDirectory();
  size_t length = std::strlen(directory);
  // No Windows directory (its name did not fit): no profile, the default holds.
  if (length == 0) return cachedSwitch;
  const char *separator = length != 0 && directory[length - 1] == '/' ? "" : "/";
  if (length + std::strlen(separator) + sizeof "KEMTOOLS.INI" > sizeof path) return cachedSwitch;
  std::strcpy(path, directory);
  std::strcat(path, separator);
  std::strcat(path, "KEMTOOLS.INI");
  char text[20];
  ProfileReadString(path, "KEMIFTIF", "IFDBeforeData", "1", text, sizeof text);
  cachedSwitch = TextIsNonzero(text) ? 1 : 0;
  return cachedSwitch;
}

namespace testing {
void ForgetTiffProfile() { cachedSwitch = -1; }
void SetDirectoryBeforeData(TiffDoc *doc, bool beforeData) {
  doc->ifdBeforeData = beforeData ? 1 : 0;
}
} // namespace testing

} // namespace kem
