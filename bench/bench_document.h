// Test documents for the benchmarks, written by this library into $TMPDIR (or
// /tmp) and kept there for later cases and programs of the same run (the
// script gives every run a fresh folder and removes it). Each page is 8-bit
// grey, ImageWidth bytes a row, its strips all the same size.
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
  uint32_t stripsPerPage = 1;
};

// A size from the environment (the CI smoke makes everything tiny), else fallback.
inline uint32_t Sized(const char *variable, uint32_t fallback) {
  const char *text = std::getenv(variable);
  return text != nullptr && *text ? uint32_t(std::strtoul(text, nullptr, 10)) : fallback;
}

inline std::string Folder() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp ? tmp : "/tmp";
}

inline std::string PathOf(const Shape &shape) {
  return Folder() + "/kemtiffn-bench-" + shape.name + "-" + std::to_string(shape.pages) + "x" +
         std::to_string(shape.stripsPerPage) + "x" + std::to_string(shape.stripBytes) + ".tif";
}

// A TiffDoc opened on path with the given OpenModeTag (and VersionTag, for a
// file it creates); 0 when it cannot be opened.
inline KemTiffDoc OpenWithMode(const std::string &path, uint32_t openMode, uint32_t version = 42) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), openMode);
  KemtTagSetOneLong(KemtListFind(settings, VersionTag), version);
  if (KemTiffDocOpen(doc) == 0) return doc;
  KemTiffFree(doc);
  return 0;
}

inline KemTiffDoc OpenReadOnly(const std::string &path) { return OpenWithMode(path, FILE_ACCESS_READ); }
// A new document at path, BigTIFF (version 43) or classic, read-write.
inline KemTiffDoc CreateDocument(const std::string &path, bool bigTiff) {
  return OpenWithMode(path, FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW,
                      bigTiff ? 43 : 42);
}
inline KemTiffDoc OpenReadWrite(const std::string &path) {
  return OpenWithMode(path, FILE_ACCESS_READWRITE);
}

inline void SetLong(KemtList tags, uint32_t number, uint32_t type, uint32_t value) {
  KemtTag tag = KemtListFind(tags, number);
  if (tag == 0) {
    tag = KemtTagNew(number, type, TAG_WRITE);
    KemtListInsert(tags, tag);
  }
  KemtTagSetData(tag, 0, KEMT_LONG, 1, &value);
}

// Row width of a strip of stripBytes: 64 bytes for small strips, 1024 beyond 64 KB.
inline uint32_t RowBytes(uint32_t stripBytes) { return stripBytes >= 65536 ? 1024 : 64; }

// Sets the tags of one grey page of the shape on a page opened for writing.
inline void DescribePage(KemtList tags, const Shape &shape) {
  const uint32_t width = RowBytes(shape.stripBytes);
  const uint32_t rows = shape.stripBytes / width;
  SetLong(tags, 256, KEMT_LONG, width);                      // ImageWidth
  SetLong(tags, 257, KEMT_LONG, rows * shape.stripsPerPage); // ImageLength
  SetLong(tags, 258, KEMT_SHORT, 8);                         // BitsPerSample
  SetLong(tags, 262, KEMT_SHORT, 1);                         // PhotometricInterpretation
  SetLong(tags, 278, KEMT_LONG, rows);                       // RowsPerStrip
}

// Appends one page of the shape; false on failure.
inline bool AppendPage(KemTiffDoc doc, const Shape &shape, const std::vector<char> &strip) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, 0x7FFFFFFF, MODE_INSERT) != 0) return false;
  DescribePage(KemTiffPageTags(page), shape);
  bool ok = true;
  for (uint32_t s = 0; ok && s < shape.stripsPerPage; ++s) {
    ok = KemTiffPageWrite(page, strip.data(), int32_t(strip.size())) == int32_t(strip.size());
    if (ok && s + 1 < shape.stripsPerPage) ok = KemTiffPageWrite(page, nullptr, 0) == 0;
  }
  return KemTiffPageClose(page) == 0 && ok;
}

// Writes the document of the shape unless this run made it already; its path.
// It is written under another name and renamed when complete, so a stopped run
// never leaves a short document behind for the next one.
inline std::string Document(const Shape &shape) {
  const std::string path = PathOf(shape);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  const std::string part = path + ".part";
  unlink(part.c_str());
  KemTiffDoc doc = OpenWithMode(part, FILE_ACCESS_READWRITE | OPENMODE_CREATE | OPENMODE_NEW);
  std::vector<char> strip(shape.stripBytes);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = char(i * 7 + 1);
  bool ok = doc != 0;
  for (uint32_t p = 0; ok && p < shape.pages; ++p) ok = AppendPage(doc, shape, strip);
  ok = ok && KemTiffDocPageCount(doc) == int32_t(shape.pages);
  KemTiffFree(doc);
  if (!ok || rename(part.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

// Reads the page's data to its end into buffer; the bytes delivered, or -1 on failure.
inline int64_t ReadPage(KemTiffDoc doc, int32_t index, std::vector<char> &buffer) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, index, MODE_READ) != 0) return -1;
  int64_t total = 0;
  for (int32_t got; (got = KemTiffPageRead(page, buffer.data(), int32_t(buffer.size()))) >= 0;)
    total += got;
  if (KemTiffError(doc) != ERR_END_OF_DATA) total = -1;
  if (KemTiffPageClose(page) != 0) total = -1;
  return total;
}

// Reads every page of the document at path front to back, page count first;
// the bytes delivered, or -1 on failure.
inline int64_t ReadAllPages(const std::string &path, std::vector<char> &buffer) {
  KemTiffDoc doc = OpenReadOnly(path);
  const int32_t pages = doc == 0 ? -1 : KemTiffDocPageCount(doc);
  int64_t bytes = pages < 0 ? -1 : 0;
  for (int32_t p = 1; p <= pages && bytes >= 0; ++p) {
    int64_t got = ReadPage(doc, p, buffer);
    bytes = got < 0 ? -1 : bytes + got;
  }
  KemTiffFree(doc);
  return bytes;
}

} // namespace bench
