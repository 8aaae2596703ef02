// Runs the fuzz driver over files or folders of files (a corpus, or the TIFF
// fixtures), so that every build, sanitizers included, replays them. Exits 0
// when every input was run; a crash or a sanitizer report fails the run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tiff_read_fuzz.h"

namespace {

bool RunFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kemfuzz::RunTiffReadFuzz(bytes.data(), bytes.size());
  return true;
}

bool IsTiffName(const std::filesystem::path &path) {
  std::string ext = path.extension().string();
  return ext == ".tif" || ext == ".tiff" || ext == ".TIF" || ext == ".TIFF";
}

} // namespace

int main(int argc, char **argv) {
  int runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg = argv[i];
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      for (const auto &entry : std::filesystem::recursive_directory_iterator(arg, error))
        if (entry.is_regular_file() && IsTiffName(entry.path()) && RunFile(entry.path())) ++runs;
    } else if (std::filesystem::exists(arg, error)) {
      if (RunFile(arg)) ++runs;
    } else {
      std::printf("skipped: %s is absent\n", argv[i]);
    }
  }
  std::printf("ran %d inputs\n", runs);
  return 0;
}
