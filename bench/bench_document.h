// Long test documents for the benchmarks, made once in $TMPDIR (or /tmp) and
// kept for later runs: pages of 8 entries, each page's strip followed by its
// directory. Strips of more than 4 KB are left as holes (a sparse file).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kemtiffn.h"

namespace bench {

struct Shape {
  const char *name;
  uint32_t pages;
  uint32_t stripBytes;
};

inline void Put16(uint8_t *at, uint32_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// One page: its strip at `strip`, then its directory of 8 entries.
constexpr uint32_t kEntries = 8;
constexpr uint32_t kDirectoryBytes = 2 + 12 * kEntries + 4;

inline void Directory(uint8_t *out, uint32_t strip, uint32_t stripBytes, uint32_t next) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t width = 64;
  const uint32_t height = stripBytes / width;
  const Entry entries[kEntries] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                   {259, 3, 1},     {262, 3, 1},      {273, 4, strip},
                                   {278, 4, height}, {279, 4, stripBytes}};
  Put16(out, kEntries);
  for (uint32_t i = 0; i < kEntries; ++i) {
    uint8_t *e = out + 2 + 12 * i;
    Put16(e, entries[i].tag);
    Put16(e + 2, entries[i].type);
    Put32(e + 4, 1);
    if (entries[i].type == 3) {
      Put16(e + 8, entries[i].value);
      Put16(e + 10, 0);
    } else {
      Put32(e + 8, entries[i].value);
    }
  }
  Put32(out + 2 + 12 * kEntries, next);
}

inline std::string PathOf(const Shape &shape) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kemtiffn-bench-" + shape.name + "-" +
         std::to_string(shape.pages) + ".tif";
}

// Makes the file unless it is there already with the expected size.
inline std::string Document(const Shape &shape) {
  const std::string path = PathOf(shape);
  const uint64_t perPage = shape.stripBytes + kDirectoryBytes;
  const uint64_t size = 8 + perPage * shape.pages;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) == size) return path;

  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  uint8_t header[8] = {'I', 'I', 42, 0};
  Put32(header + 4, 8 + shape.stripBytes);
  std::vector<uint8_t> strip(shape.stripBytes, 0x55);
  uint8_t dir[kDirectoryBytes];
  bool writeStrips = shape.stripBytes <= 4096; // large strips stay holes
  if (pwrite(fd, header, 8, 0) != 8) std::exit(1);
  for (uint32_t p = 0; p < shape.pages; ++p) {
    const uint64_t stripAt = 8 + perPage * p;
    const uint64_t dirAt = stripAt + shape.stripBytes;
    const uint32_t next = p + 1 < shape.pages ? uint32_t(dirAt + perPage) : 0;
    Directory(dir, uint32_t(stripAt), shape.stripBytes, next);
    if (writeStrips && pwrite(fd, strip.data(), strip.size(), off_t(stripAt)) != ssize_t(strip.size()))
      std::exit(1);
    if (pwrite(fd, dir, sizeof dir, off_t(dirAt)) != ssize_t(sizeof dir)) std::exit(1);
  }
  close(fd);
  return path;
}

// A TiffDoc opened with read access only on path; 0 when it cannot be opened.
inline KemTiffDoc OpenReadOnly(const std::string &path) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  if (KemTiffDocOpen(doc) == 0) return doc;
  KemTiffFree(doc);
  return 0;
}

} // namespace bench
