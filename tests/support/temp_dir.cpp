/*
 * Gives a test its own scratch directory and reads and writes whole files as raw bytes. The
 * constructor creates the directory and records its path, and the destructor deletes the tree.
 * When no directory could be made, the path stays empty, which the destructor takes as nothing to
 * remove.
 */
#include "support/temp_dir.h"

#include <cstdio>
#ifdef _WIN32
#include <process.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kemtest {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a directory of a random name, made only when it is new.
  std::string base = std::filesystem::temp_directory_path().generic_string();
  if (!base.empty() && base.back() == '/') base.pop_back();
  // create_directory returns false for a name that already exists, so the loop then moves on to
  // the next counter value.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    char name[32];
    static unsigned made = 0;
    std::snprintf(name, sizeof name, "/kemtiffn-%d-%u", _getpid(), made++);
    std::error_code error;
    if (std::filesystem::create_directory(base + name, error)) path_ = base + name;
  }
#else
  // mkdtemp overwrites the six X's in place, so it needs this writable buffer.
  std::string base = std::filesystem::temp_directory_path().string() + "/kemtiffn-XXXXXX";
  if (char *made = mkdtemp(base.data())) path_ = made;
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string &name) const { return path_ + "/" + name; }

bool WriteFileBytes(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::string ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FixturesDir() {
  const char *overridden = std::getenv("KEMTIFFN_FIXTURES");
  std::string dir = overridden != nullptr ? overridden : KEMTIFFN_FIXTURES_DIR;
  std::error_code ignored;
  // The manifest stands for the whole folder: a directory without it counts as absent.
  if (!std::filesystem::is_regular_file(dir + "/MANIFEST.tsv", ignored)) return std::string();
  return dir;
}

} // namespace kemtest
