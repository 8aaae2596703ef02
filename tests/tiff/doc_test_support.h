// Shared by the document-level tests: TiffDocs made on typed pointers, with
// their settings set the way a host sets them through KemTiffDocTags.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/system_dirs.h"
#include "support/host_io.h"
#include "support/open_doc.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "tiff/tiff_internal.h"

namespace kemtest {

struct TiffDocDeleter {
  void operator()(kem::TiffDoc *doc) const { kem::TiffFree(doc); }
};
using DocPtr = std::unique_ptr<kem::TiffDoc, TiffDocDeleter>;

inline void SetSetting(kem::TiffDoc *doc, uint32_t tagNumber, uint32_t value) {
  kem::Tag *tag = kem::ListFind(doc->settings, tagNumber);
  ASSERT_NE(tag, nullptr) << "setting " << tagNumber;
  kem::TagSetOneLong(tag, value);
}

inline uint32_t Setting(const kem::TiffDoc *doc, uint32_t tagNumber) {
  const kem::Tag *tag = kem::ListFind(doc->settings, tagNumber);
  return tag == nullptr ? 0xDEADBEEF : kem::TagOneLong(tag);
}

// A TiffDoc made as KemTiffNew makes it, named path, with the given open mode
// and, when hostTable, the counting host file functions installed.
inline DocPtr NewDoc(const std::string &path, uint32_t openMode = OPENMODE_CREATE | 2,
                     bool hostTable = false) {
  DocSettings settings;
  settings.openMode = openMode;
  KemTiffDoc handle = NewDocument(path, settings);
  EXPECT_NE(handle, 0u);
  kem::TiffDoc *doc = kem::TiffDocFromHandle(handle);
  if (doc == nullptr) return DocPtr();
  if (hostTable) kemtest::UseIOFns(doc->handle, HostIOFns());
  return DocPtr(doc);
}

// The page directory as two vectors (offsets, entry counts), element 0 included.
inline std::vector<uint32_t> Offsets(const kem::TiffDoc *doc) {
  std::vector<uint32_t> out(kem::TagCount(doc->pageOffsets));
  for (uint32_t i = 0; i < out.size(); ++i) out[i] = kem::TiffPageOffset(doc, i);
  return out;
}
inline std::vector<int16_t> EntryCounts(const kem::TiffDoc *doc) {
  std::vector<int16_t> out(kem::TagCount(doc->pageEntryCounts));
  for (uint32_t i = 0; i < out.size(); ++i) out[i] = kem::TiffPageEntryCount(doc, i);
  return out;
}

// A document of pages pages, page p carrying ImageWidth p (distinct sizes, so
// pages are told apart by their directories).
inline TiffBuilder PagesDocument(uint32_t pages, bool bigEndian = false) {
  TiffBuilder b(bigEndian);
  for (uint32_t p = 1; p <= pages; ++p) b.AddPage().Gray8(p, 1);
  return b;
}

// Points the profile at an empty temporary directory for the life of the
// object, so that no test depends on the machine's own profile.
class ProfileSandbox {
public:
  ProfileSandbox() {
    kem::testing::SetWindowsDirectory(dir_.path().c_str());
    kem::testing::ForgetTiffProfile();
  }
  ~ProfileSandbox() {
    kem::testing::SetWindowsDirectory(nullptr);
    kem::testing::ForgetTiffProfile();
  }
  const TempDir &dir() const { return dir_; }

private:
  TempDir dir_;
};

} // namespace kemtest
