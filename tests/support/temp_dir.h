// A fresh temporary directory per test, removed with everything in it.
#pragma once

#include <string>

namespace kemtest {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string &name) const;

private:
  std::string path_;
};

// Writes bytes to a file (replacing it); false on failure.
bool WriteFileBytes(const std::string &path, const void *data, size_t size);
// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string &path);

// The shared fixtures folder, or an empty string when it is absent.
std::string FixturesDir();

} // namespace kemtest
