// Shared by the page read tests: documents opened from files or builder
// bytes, and transcripts of KemTiffPageRead calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kemtiffn.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace pagetest {

// A TiffDoc opened for reading on path; 0 when it cannot be opened.
inline KemTiffDoc OpenDocFile(const std::string &path, int32_t *status = nullptr) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  int32_t result = KemTiffDocOpen(doc);
  if (status != nullptr) *status = result;
  if (result != 0) {
    KemTiffFree(doc);
    return 0;
  }
  return doc;
}

// A document made from builder bytes in a temporary folder, freed at the end.
class BuiltDoc {
public:
  explicit BuiltDoc(kemtest::TiffBuilder &builder) : path_(dir_.File("page.tif")) {
    builder.WriteTo(path_);
    doc_ = OpenDocFile(path_);
  }
  explicit BuiltDoc(const std::vector<uint8_t> &bytes) : path_(dir_.File("page.tif")) {
    kemtest::WriteFileBytes(path_, bytes.data(), bytes.size());
    doc_ = OpenDocFile(path_);
  }
  ~BuiltDoc() {
    if (doc_ != 0) KemTiffFree(doc_);
  }
  BuiltDoc(const BuiltDoc &) = delete;
  BuiltDoc &operator=(const BuiltDoc &) = delete;

  KemTiffDoc doc() const { return doc_; }
  const std::string &path() const { return path_; }

private:
  kemtest::TempDir dir_;
  std::string path_;
  KemTiffDoc doc_ = 0;
};

// One KemTiffPageRead result: the count (or 0, -1) and the bytes delivered.
struct ReadCall {
  int32_t result;
  std::string bytes;
  bool operator==(const ReadCall &other) const {
    return result == other.result && bytes == other.bytes;
  }
};

// Calls KemTiffPageRead with chunk bytes until it returns -1 (included) or
// maxCalls calls were made.
inline std::vector<ReadCall> ReadTranscript(KemTiffPage page, int32_t chunk,
                                            size_t maxCalls = 100000) {
  std::vector<ReadCall> calls;
  std::vector<char> buffer(chunk > 0 ? chunk : 1);
  while (calls.size() < maxCalls) {
    int32_t got = KemTiffPageRead(page, buffer.data(), chunk);
    calls.push_back({got, got > 0 ? std::string(buffer.data(), got) : std::string()});
    if (got < 0) break;
  }
  return calls;
}

// The page's data to its end, split into strips (or tiles) at the boundary
// results; a tile boundary's two zero results count once.
inline std::vector<std::string> ReadUnits(KemTiffPage page, int32_t chunk) {
  std::vector<std::string> units(1);
  bool afterBoundary = false;
  for (const ReadCall &call : ReadTranscript(page, chunk)) {
    if (call.result < 0) break;
    if (call.result == 0) {
      if (!afterBoundary) units.emplace_back();
      afterBoundary = true;
      continue;
    }
    afterBoundary = false;
    units.back() += call.bytes;
  }
  if (units.back().empty()) units.pop_back();
  return units;
}

// Everything the page delivers, boundaries dropped.
inline std::string ReadStream(KemTiffPage page, int32_t chunk) {
  std::string all;
  for (const std::string &unit : ReadUnits(page, chunk)) all += unit;
  return all;
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

} // namespace pagetest
