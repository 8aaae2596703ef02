// Page close, where it must write less or keep more: a page read from a
// document without write access that the host did not change, a host's
// PhotometricInterpretation on a three-sample page, and the link field of a
// directory rewritten where it was.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <utility>

#include "support/dir_entries.h"
#include "support/host_io.h"
#include "tiff/doc_test_support.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::TiffBuilder;

// What the host does to page 1 between open and close.
enum class HostEdit { None, SetValue, RemoveTag, AddTag };

void Edit(KemTiffPage page, HostEdit edit) {
  KemtList tags = KemTiffPageTags(page);
  switch (edit) {
    case HostEdit::None:
      break;
    case HostEdit::SetValue:
      SetTag(page, ImageWidth, KEMT_LONG, {5});
      break;
    case HostEdit::RemoveTag: {
      KemtTag removed = KemtListFind(tags, 305);
      ASSERT_EQ(KemtListRemove(tags, 305), 0);
      KemtTagFree(removed);
      break;
    }
    case HostEdit::AddTag: {
      // A tag of the file's own kind, with TAG_CHANGED cleared: only its
      // presence tells it from what was read.
      KemtTag added = KemtTagNew(306, KEMT_SHORT, TAG_WRITE | TAG_FROMFILE);
      ASSERT_EQ(KemtListInsert(tags, added), 0);
      break;
    }
  }
}

// A one-page document whose directory holds a tag that close leaves out (or
// is out of tag order), as libtiff's tools write them.
struct Shape {
  const char *what;
  void (*build)(kemtest::TiffPageBuilder &page);
  bool swapFirstEntries;  // entries 0 and 1 exchanged in the file
};

const Shape kShapes[] = {
    {"FillOrder 1", [](kemtest::TiffPageBuilder &p) { p.Short(FillOrder, {1}); }, false},
    // Page open cuts RowsPerStrip to ImageLength in memory, a correction the
    // normal-form rewrite writes and a rewrite that keeps entries does not.
    {"FillOrder 1, RowsPerStrip past ImageLength",
     [](kemtest::TiffPageBuilder &p) { p.Short(FillOrder, {1}).Short(RowsPerStrip, {100}); }, false},
    {"T4Options 0", [](kemtest::TiffPageBuilder &p) { p.Short(Compression, {3}).Short(T4Options, {0}); },
     false},
    {"PlanarConfiguration, one sample",
     [](kemtest::TiffPageBuilder &p) { p.Short(PlanarConfiguration, {1}); }, false},
    {"entries out of order", [](kemtest::TiffPageBuilder &) {}, true},
};

// The shape's file in a temporary folder, and its bytes as built.
struct ShapeFile {
  explicit ShapeFile(const Shape &shape) : path(dir.File("s.tif")) {
    TiffBuilder b;
    kemtest::TiffPageBuilder &page = b.AddPage().Gray8(4, 2).Ascii(305, "tool");
    shape.build(page);
    std::vector<uint8_t> built = b.Build();
    if (shape.swapFirstEntries) {
      uint8_t *entries = built.data() + b.DirOffset(1) + 2;
      for (int i = 0; i < 12; ++i) std::swap(entries[i], entries[12 + i]);
    }
    EXPECT_TRUE(kemtest::WriteFileBytes(path, built.data(), built.size()));
    bytes.assign(built.begin(), built.end());
  }
  kemtest::TempDir dir;
  std::string path;
  std::string bytes;
};

// Opens page 1 of path in openMode with the counting file functions, lets the
// host edit it and closes it: the close's status. keepAsRead sets
// KeepAsReadTag in the document's settings.
int32_t ReadAndClose(const std::string &path, uint32_t openMode, HostEdit edit,
                     bool keepAsRead = false) {
  kemtest::DocPtr doc = kemtest::NewDoc(path, openMode, true);
  if (keepAsRead) {
    KemtTag keep = KemtTagNew(KeepAsReadTag, KEMT_LONG, 0);
    EXPECT_EQ(KemtTagSetOneLong(keep, 1), 0);
    EXPECT_EQ(KemtListInsert(KemTiffDocTags(doc->handle), keep), 0);
  }
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), 0);
  doc->ifdBeforeData = 0;
  KemTiffPage page = 0;
  EXPECT_EQ(KemTiffPageOpen(doc->handle, &page, 1, MODE_READ), 0);
  Edit(page, edit);
  int32_t status = KemTiffPageClose(page);
  if (status != 0) {
    EXPECT_EQ(KemTiffError(doc->handle), status);
  }
  return status;
}

TEST(ReadOnlyClose, AnUnchangedPageIsReleasedWithoutWriting) {
  for (const Shape &shape : kShapes) {
    SCOPED_TRACE(shape.what);
    ShapeFile file(shape);
    kemtest::HostIoReset();
    EXPECT_EQ(ReadAndClose(file.path, FILE_ACCESS_READ, HostEdit::None), 0);
    EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Write), 0);
    EXPECT_EQ(kemtest::ReadFileBytes(file.path), file.bytes);
  }
}

TEST(ReadOnlyClose, APageTheHostChangedFailsWithTheWritesStatus) {
  for (HostEdit edit : {HostEdit::SetValue, HostEdit::RemoveTag, HostEdit::AddTag}) {
    SCOPED_TRACE(int(edit));
    ShapeFile file(kShapes[0]);
    EXPECT_EQ(ReadAndClose(file.path, FILE_ACCESS_READ, edit), ERR_ACCESS);
    EXPECT_EQ(kemtest::ReadFileBytes(file.path), file.bytes);
  }
}

TEST(ReadWriteClose, NormalizesTheDirectoryOnceAndThenWritesNothing) {
  for (const Shape &shape : kShapes) {
    SCOPED_TRACE(shape.what);
    ShapeFile file(shape);
    EXPECT_EQ(ReadAndClose(file.path, FILE_ACCESS_READWRITE, HostEdit::None), 0);
    const std::string normalized = kemtest::ReadFileBytes(file.path);
    EXPECT_NE(normalized, file.bytes);
    kemtest::HostIoReset();
    EXPECT_EQ(ReadAndClose(file.path, FILE_ACCESS_READWRITE, HostEdit::None), 0);
    EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Write), 0);
    EXPECT_EQ(kemtest::ReadFileBytes(file.path), normalized);
  }
}

// A file that cannot be written (every write refused, as for a URL or a
// read-only file opened read-write): the normal-form rewrite of a page the
// host did not change is given up and the close succeeds; a changed page
// still fails with the write's status. The file is as it was either way.
TEST(ReadWriteClose, AFileThatCannotBeWrittenKeepsAnUnchangedPage) {
  for (int32_t refusal : {ERR_ACCESS, ERR_WRITE})
    for (const Shape &shape : kShapes) {
      SCOPED_TRACE(std::string(shape.what) + " " + std::to_string(refusal));
      ShapeFile file(shape);
      kemtest::HostIoReset();
      kemtest::HostIoFailCall(kemtest::IoSlot::Write, 1, refusal, true);
      EXPECT_EQ(ReadAndClose(file.path, FILE_ACCESS_READWRITE, HostEdit::None), 0);
      EXPECT_EQ(ReadAndClose(file.path, FILE_ACCESS_READWRITE, HostEdit::SetValue), refusal);
      kemtest::HostIoReset();
      EXPECT_EQ(kemtest::ReadFileBytes(file.path), file.bytes);
    }
}

// KeepAsReadTag: an unchanged page's close writes nothing, and a changed
// page keeps every entry read that the host did not change or remove as it
// was read (type, count and value bytes), tags close otherwise leaves out
// and values page open corrected included.
TEST(KeepAsReadClose, AnUnchangedPageWritesNothing) {
  for (const Shape &shape : kShapes) {
    SCOPED_TRACE(shape.what);
    ShapeFile file(shape);
    kemtest::HostIoReset();
    EXPECT_EQ(ReadAndClose(file.path, FILE_ACCESS_READWRITE, HostEdit::None, true), 0);
    EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Write), 0);
    EXPECT_EQ(kemtest::ReadFileBytes(file.path), file.bytes);
  }
}

TEST(KeepAsReadClose, AChangedPageKeepsEveryEntryTheHostLeft) {
  for (HostEdit edit : {HostEdit::SetValue, HostEdit::RemoveTag, HostEdit::AddTag})
    for (const Shape &shape : kShapes) {
      SCOPED_TRACE(std::string(shape.what) + " edit " + std::to_string(int(edit)));
      ShapeFile file(shape);
      ASSERT_EQ(ReadAndClose(file.path, FILE_ACCESS_READWRITE, edit, true), 0);
      const std::string after = kemtest::ReadFileBytes(file.path);
      auto firstDirectory = [](const std::string &bytes) {
        return uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8 |
               uint32_t(uint8_t(bytes[6])) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
      };
      // tag -> (type, count, value bytes), before and after.
      auto entries = [&](const std::string &bytes) {
        std::map<uint16_t, std::tuple<uint16_t, uint32_t, std::string>> out;
        for (const kemtest::DirEntry &e : kemtest::DirEntries(bytes, firstDirectory(bytes)))
          out[e.tag] = {e.type, e.count, kemtest::DirEntryValue(bytes, e)};
        return out;
      };
      auto before = entries(file.bytes), written = entries(after);
      const uint16_t edited = edit == HostEdit::SetValue ? 256 : edit == HostEdit::RemoveTag ? 305 : 306;
      EXPECT_EQ(written.count(edited), edit == HostEdit::RemoveTag ? 0u : 1u);
      for (const auto &[tag, entry] : before) {
        if (tag == edited) continue;
        EXPECT_EQ(written[tag], entry) << "tag " << tag;
      }
      EXPECT_EQ(written.size(), before.size() + (edit == HostEdit::AddTag) - (edit == HostEdit::RemoveTag));
    }
}

// A one-strip page whose stored count is 0 (or missing) reads with a count
// page open makes up; a rewrite of the page in the normal form (no
// KeepAsReadTag) writes its strip arrays as stored all the same, so the
// made-up count never reaches the file.
TEST(ReadWriteClose, ARewriteKeepsTheStripArraysAsStored) {
  struct Case {
    const char *what;
    std::vector<uint32_t> counts;  // StripByteCounts as stored; empty: none
  };
  const Case cases[] = {{"count 0", {0}}, {"no count", {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder b;
    auto &p = b.AddPage().Long(256, {8}).Long(257, {2}).Short(258, {8}).Short(262, {1});
    p.Strip(std::vector<uint8_t>(16, 7)).Ascii(305, "writer");
    b.Build();
    if (c.counts.empty()) {
      p.Remove(279);
    } else {
      p.Long(279, c.counts);
    }
    kemtest::TempDir dir;
    const std::string path = dir.File("sparse.tif");
    ASSERT_TRUE(b.WriteTo(path));
    const std::string before = kemtest::ReadFileBytes(path);
    {
      KemTiffDoc doc = OpenDoc(path);
      KemTiffPage page = 0;
      ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
      EXPECT_EQ(TagValue(page, StripByteCounts), 16u);  // made up for reading
      SetTag(page, ImageWidth, KEMT_LONG, {8});         // a change: the page is rewritten
      ASSERT_EQ(KemTiffPageClose(page), 0);
      KemTiffFree(doc);
    }
    const std::string after = kemtest::ReadFileBytes(path);
    auto arrays = [](const std::string &bytes) {
      uint32_t at = uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8 |
                    uint32_t(uint8_t(bytes[6])) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
      std::map<uint16_t, std::string> out;
      for (const kemtest::DirEntry &e : kemtest::DirEntries(bytes, at))
        if (e.tag == 273 || e.tag == 279)
          out[e.tag] = std::to_string(e.type) + "/" + std::to_string(e.count) + "/" +
                       kemtest::DirEntryValue(bytes, e);
      return out;
    };
    EXPECT_NE(after, before);
    EXPECT_EQ(arrays(after), arrays(before));
  }
}

// Close's change test walks the entries read beside the tag list, whatever
// the entries' order in the file: a large directory stored in descending
// tag order is unchanged when nothing changed and changed when one tag went.
TEST(ReadOnlyClose, ALargeDirectoryOutOfOrderIsComparedEntryForEntry) {
  TiffBuilder b;
  kemtest::TiffPageBuilder &page = b.AddPage().Gray8(4, 2);
  for (uint16_t tag = 40000; tag < 42000; ++tag) page.Short(tag, {tag});
  std::vector<uint8_t> built = b.Build();
  const uint32_t dir = b.DirOffset(1);
  const uint16_t n = uint16_t(built[dir] | built[dir + 1] << 8);
  for (uint16_t i = 0; i < n / 2; ++i)
    for (int k = 0; k < 12; ++k)
      std::swap(built[dir + 2 + 12 * i + k], built[dir + 2 + 12 * (n - 1 - i) + k]);
  kemtest::TempDir temp;
  const std::string path = temp.File("reversed.tif");
  ASSERT_TRUE(kemtest::WriteFileBytes(path, built.data(), built.size()));
  kemtest::HostIoReset();
  EXPECT_EQ(ReadAndClose(path, FILE_ACCESS_READ, HostEdit::None), 0);
  EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Write), 0);
  kemtest::DocPtr doc = kemtest::NewDoc(path, FILE_ACCESS_READ, true);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  KemTiffPage opened = 0;
  ASSERT_EQ(KemTiffPageOpen(doc->handle, &opened, 1, MODE_READ), 0);
  KemtTag gone = KemtListFind(KemTiffPageTags(opened), 41000);
  ASSERT_EQ(KemtListRemove(KemTiffPageTags(opened), 41000), 0);
  KemtTagFree(gone);
  EXPECT_EQ(KemTiffPageClose(opened), ERR_ACCESS);
}

TEST(NewPagePhotometric, ThreeSamplesBecomeRgbOnlyWhereTheHostLeftTheDefault) {
  struct Case {
    const char *what;
    int32_t hostValue;  // -1: left as page open made it; -2: tag removed
    uint32_t written;
  };
  const Case cases[] = {
      {"left at page open's 0", -1, 2},
      {"removed by the host", -2, 2},
      {"YCbCr", 6, 6},
      {"CIELab", 8, 8},
      {"RGB", 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kemtest::TempDir dir;
    const std::string path = dir.File("p.tif");
    KemTiffDoc doc = OpenDoc(path);
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_INSERT), 0);
    SetTag(page, ImageWidth, KEMT_LONG, {4});
    SetTag(page, SamplesPerPixel, KEMT_SHORT, {3});
    SetTag(page, BitsPerSample, KEMT_SHORT, {8});
    if (c.hostValue >= 0) SetTag(page, PhotometricInterpretation, KEMT_SHORT, {uint32_t(c.hostValue)});
    if (c.hostValue == -2) {
      KemtTag removed = PageTag(page, PhotometricInterpretation);
      ASSERT_EQ(KemtListRemove(KemTiffPageTags(page), PhotometricInterpretation), 0);
      KemtTagFree(removed);
    }
    WriteStrips(page, {Pattern(4 * 3 * 2, 1)});
    ASSERT_EQ(KemTiffPageClose(page), 0);
    ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
    EXPECT_EQ(TagValue(page, PhotometricInterpretation), c.written);
    KemTiffFree(doc);
  }
}

TEST(InPlaceRewrite, LeavesTheLinkFieldThatLeadsToItAlone) {
  // Page 1 is linked from the header, page 2 from page 1's directory.
  for (int32_t index : {1, 2}) {
    SCOPED_TRACE(index);
    kemtest::TempDir dir;
    const std::string path = dir.File("l.tif");
    ASSERT_TRUE(kemtest::PagesDocument(3).WriteTo(path));
    kemtest::DocPtr doc = kemtest::NewDoc(path, FILE_ACCESS_READWRITE, true);
    ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
    doc->ifdBeforeData = 0;
    const std::vector<uint32_t> chain = kemtest::ChainOf(kemtest::ReadFileBytes(path));
    KemTiffPage page = 0;
    ASSERT_EQ(KemTiffPageOpen(doc->handle, &page, index, MODE_READ), 0);
    SetTag(page, ImageWidth, KEMT_LONG, {77});  // a value inside its entry
    kemtest::HostIoReset();
    ASSERT_EQ(KemTiffPageClose(page), 0);
    EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Write), 1) << "the directory, nothing else";
    doc.reset();
    EXPECT_EQ(kemtest::ChainOf(kemtest::ReadFileBytes(path)), chain);
    KemTiffDoc reopened = OpenDoc(path);
    ASSERT_EQ(KemTiffPageOpen(reopened, &page, index, MODE_READ), 0);
    EXPECT_EQ(TagValue(page, ImageWidth), 77u);
    KemTiffFree(reopened);
  }
}

}  // namespace
