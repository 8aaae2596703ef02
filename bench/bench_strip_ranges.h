// The byte ranges of a document's strips, and the plain pread loop over them
// that bounds what any reader of those bytes can do.
#pragma once

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Range {
  off_t offset;
  size_t length;
};

// The strips' byte ranges, page by page, as libtiff reads them from the directories.
inline std::vector<Range> StripRanges(const std::string &path) {
  std::vector<Range> ranges;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return ranges;
  do {
    uint64_t *offsets = nullptr, *counts = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1)
      break;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
      ranges.push_back({off_t(offsets[s]), size_t(counts[s])});
  } while (TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  return ranges;
}

// Opens path and reads the ranges through buffer, at most its size a call;
// the bytes read.
inline int64_t PreadRanges(const std::string &path, const std::vector<Range> &ranges,
                           std::vector<char> &buffer) {
  int64_t bytes = 0;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  for (const Range &range : ranges)
    for (size_t done = 0; done < range.length;) {
      const size_t want = std::min(buffer.size(), range.length - done);
      const ssize_t got = pread(fd, buffer.data(), want, range.offset + off_t(done));
      if (got <= 0) break;
      done += size_t(got);
      bytes += got;
    }
  close(fd);
  return bytes;
}

} // namespace bench
