// Page close, where it must write less or keep more: a page read from a
// document without write access that the host did not change, a host's
// PhotometricInterpretation on a three-sample page, and the link field of a
// directory rewritten where it was.
#include <gtest/gtest.h>

#include <utility>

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
// host edit it and closes it: the close's status.
int32_t ReadAndClose(const std::string &path, uint32_t openMode, HostEdit edit) {
  kemtest::DocPtr doc = kemtest::NewDoc(path, openMode, true);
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
