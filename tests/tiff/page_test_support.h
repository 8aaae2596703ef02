// Shared by the page read tests: documents opened for reading from files or
// builder bytes; the read transcripts come from support/page_read.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kemtiffn.h"
#include "support/open_doc.h"
#include "support/page_read.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace pagetest {

// A TiffDoc opened for reading on path; 0 when it cannot be opened.
inline KemTiffDoc OpenDocFile(const std::string &path, int32_t *status = nullptr) {
  kemtest::DocSettings settings;
  settings.openMode = FILE_ACCESS_READ;
  return kemtest::OpenDocument(path, settings, status);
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

using kemtest::ReadCall;
using kemtest::ReadStream;
using kemtest::ReadTranscript;
using kemtest::ReadUnits;

inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

} // namespace pagetest
