// The one profile setting of the TIFF driver: "IFDBeforeData" in section
// "KEMIFTIF" of "KEMTOOLS.INI" in the Windows directory, read once per process.
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/profile_file.h"
#include "platform/system_dirs.h"
#include "tiff/tiff_internal.h"

namespace kem {
namespace {

// -1: not read yet; otherwise the cached switch. The value is published
// only once it is read (release, paired with the acquire of every reader),
// and the first readers wait on one mutex, so that a thread making its first
// TiffDoc while another reads the profile never sees a value not yet read.
std::atomic<int32_t> cachedSwitch{-1};
std::mutex readingProfile;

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

// The switch as the profile says it now.
int32_t ReadSwitch() {
  char path[PATH_MAX];
  const char *directory = WindowsDirectory();
  size_t length = std::strlen(directory);
  // No Windows directory (its name did not fit): no profile, the default holds.
  if (length == 0) return 1;
  const char *separator = length != 0 && directory[length - 1] == '/' ? "" : "/";
  if (length + std::strlen(separator) + sizeof "KEMTOOLS.INI" > sizeof path) return 1;
  std::strcpy(path, directory);
  std::strcat(path, separator);
  std::strcat(path, "KEMTOOLS.INI");
  char text[20];
  ProfileReadString(path, "KEMIFTIF", "IFDBeforeData", "1", text, sizeof text);
  return TextIsNonzero(text) ? 1 : 0;
}

} // namespace

int32_t TiffReadProfile() {
  int32_t cached = cachedSwitch.load(std::memory_order_acquire);
  if (cached >= 0) return cached;
  std::lock_guard<std::mutex> lock(readingProfile);
  cached = cachedSwitch.load(std::memory_order_relaxed);
  if (cached < 0) {
    cached = ReadSwitch();
    cachedSwitch.store(cached, std::memory_order_release);
  }
  return cached;
}

namespace testing {
void ForgetTiffProfile() { cachedSwitch.store(-1, std::memory_order_release); }
void SetDirectoryBeforeData(TiffDoc *doc, bool beforeData) {
  doc->ifdBeforeData = beforeData ? 1 : 0;
}
} // namespace testing

} // namespace kem
