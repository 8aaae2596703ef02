// Document open, creation and close: the open-mode table, the header checks,
// both byte orders, Plexus creation, and the refusals that keep a TiffDoc to
// one document.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"
#include "support/case_name.h"
#include "support/leak_check.h"
#include "tiff/doc_test_support.h"

namespace {

using kemtest::DocPtr;
using kemtest::NewDoc;

// These tests drive TiffDocOpen from both sides: a table or a single test prepares a file and the
// document's settings, opens it, then compares the returned status, the TiffDoc fields and the raw
// bytes on disk. Settings must be in place before the open, which takes mode, file name, byte
// order and version from them. Where the number of host calls matters, HostIoReset clears the
// counters before NewDoc installs the counting file functions. Expected headers are built with an
// explicit length, since a string made from the bare literal would end at its first zero byte.
const std::string kEmptyHeaderII("II\x2a\0\0\0\0\0", 8);

struct OpenModeCase {
  const char *name;
  uint32_t openMode;
  bool fileExists;
  int32_t status;
  bool fileAfter;      // does the file exist afterwards
  bool headerOnly;     // is it exactly the 8-byte empty header
  // Read only in rows whose status is 0; refused rows leave it 0.
  int32_t pages;       // page count after a successful open
};

class OpenModeTable : public ::testing::TestWithParam<OpenModeCase> {};

TEST_P(OpenModeTable, OpensCreatesOrRefuses) {
  const OpenModeCase &c = GetParam();
  kemtest::TempDir dir;
  std::string path = dir.File("doc.tif");
  kemtest::TiffBuilder three = kemtest::PagesDocument(3);
  if (c.fileExists) {
    ASSERT_TRUE(three.WriteTo(path));
  }
  // An empty string stands for a missing file here and below, so the comparison with after also
  // proves that a refused open created nothing.
  std::string before = kemtest::ReadFileBytes(path);

  DocPtr doc = NewDoc(path, c.openMode);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), c.status);
  // Read while the document is still open: a new file must hold its header as soon as the open
  // returns, not only after the close.
  std::string after = kemtest::ReadFileBytes(path);
  EXPECT_EQ(!after.empty(), c.fileAfter);
  if (c.headerOnly) {
    EXPECT_EQ(after, kEmptyHeaderII);
  }
  if (c.status != 0) {
    EXPECT_EQ(doc->lastStatus, c.status);
    EXPECT_EQ(after, before) << "a refused open leaves the file as it was";
    EXPECT_LT(doc->file, 0);
    // A refused open has no document behind it, so the page count and the format setting are not
    // looked at.
    return;
  }
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), c.pages);
  EXPECT_EQ(kemtest::Setting(doc.get(), FormatIdTag), FORMAT_TIFF);
}

// OPENMODE_NEW on its own is refused whether or not the file exists, and an existing file survives
// it. Together with OPENMODE_CREATE it replaces the file: the three-page document shrinks to the
// 8-byte header and counts 0 pages.
INSTANTIATE_TEST_SUITE_P(
    Modes, OpenModeTable,
    ::testing::Values(
        OpenModeCase{"CreateWhenMissing", OPENMODE_CREATE | 2, false, 0, true, true, 0},
        OpenModeCase{"OpenExisting", OPENMODE_CREATE | 2, true, 0, true, false, 3},
        OpenModeCase{"ReadOnlyExisting", 0, true, 0, true, false, 3},
        OpenModeCase{"NoCreateMissing", 2, false, ERR_OPEN, false, false, 0},
        OpenModeCase{"AlwaysCreateReplaces", OPENMODE_CREATE | OPENMODE_NEW, true, 0, true, true, 0},
        OpenModeCase{"NewWithoutCreateExisting", OPENMODE_NEW, true, ERR_OPEN, true, false, 0},
        OpenModeCase{"NewWithoutCreateMissing", OPENMODE_NEW, false, ERR_OPEN, false, false, 0}),
    kemtest::CaseName());

TEST(DocCreate, EmptyDocumentCountsZeroPagesAndKeepsTheHeader) {
  kemtest::TempDir dir;
  std::string path = dir.File("new.tif");
  {
    // The inner scope frees the document before the file is read again, so the last check covers
    // whatever close and free might write.
    DocPtr doc = NewDoc(path);
    ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
    // The next free position is right behind the 8-byte header.
    EXPECT_EQ(doc->fileEnd, 8);
    EXPECT_EQ(KemTiffDocPageCount(doc->handle), 0);
    EXPECT_EQ(doc->lastStatus, ERR_OUT_OF_RANGE); // the walk met a document without pages
    // The walk reached the zero first offset, which ends the chain, so the count of 0 is final and
    // not merely what is known so far.
    EXPECT_EQ(doc->chainEnded, 1u);
    EXPECT_EQ(KemTiffDocClose(doc->handle), 0);
  }
  EXPECT_EQ(kemtest::ReadFileBytes(path), kEmptyHeaderII);
}

TEST(DocCreate, BigEndianHeaderFromByteOrderTag) {
  kemtest::TempDir dir;
  std::string path = dir.File("mm.tif");
  DocPtr doc = NewDoc(path);
  // 0x4D4D is the two characters MM. Version 44 (0x2c) keeps the 8-byte layout and is itself
  // stored high byte first, as 00 2c.
  kemtest::SetSetting(doc.get(), ByteOrderTag, 0x4D4D);
  kemtest::SetSetting(doc.get(), VersionTag, 44);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  EXPECT_EQ(doc->swap, 1u);
  kem::TiffDocClose(doc.get());
  EXPECT_EQ(kemtest::ReadFileBytes(path), std::string("MM\0\x2c\0\0\0\0", 8));
}

// Version 43 makes a BigTIFF header (offset size 8, reserved 0, an 8-byte
// first offset), never a version-43 header over the classic layout.
TEST(DocCreate, VersionFortyThreeMakesABigTiffHeader) {
  for (uint32_t order : {0x4949u, 0x4D4Du}) {
    kemtest::TempDir dir;
    std::string path = dir.File("big.tif");
    DocPtr doc = NewDoc(path);
    kemtest::SetSetting(doc.get(), ByteOrderTag, order);
    kemtest::SetSetting(doc.get(), VersionTag, 43);
    ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
    EXPECT_TRUE(doc->bigTiff);
    // 2 bytes of mark, 2 of version, 2 of offset size, 2 reserved and 8 of first offset make 16.
    EXPECT_EQ(doc->fileEnd, 16);
    kem::TiffDocClose(doc.get());
    EXPECT_EQ(kemtest::ReadFileBytes(path),
              order == 0x4949u ? std::string("II\x2b\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16)
                               : std::string("MM\0\x2b\0\x08\0\0\0\0\0\0\0\0\0\0", 16));
  }
}

TEST(DocCreate, PlexusSetsDirectoryBeforeDataAndReportsTiff) {
  // The sandbox must stand before NewDoc: the profile's value is already in the document when
  // NewDoc returns, ahead of any open.
  kemtest::ProfileSandbox sandbox;
  ASSERT_TRUE(kemtest::WriteFileBytes(sandbox.dir().File("KEMTOOLS.INI"), "[KEMIFTIF]\nIFDBeforeData=0\n", 27));
  kemtest::TempDir dir;
  DocPtr doc = NewDoc(dir.File("p.tif"), OPENMODE_CREATE | OPENMODE_NEW);
  // Starting from 0 is what gives the later check its meaning: the 1 found after the open can only
  // come from the Plexus format, which overrides the profile.
  EXPECT_EQ(doc->ifdBeforeData, 0u);
  kemtest::SetSetting(doc.get(), FormatIdTag, FORMAT_PLEXUS_TIFF);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  EXPECT_EQ(doc->plexus, 1u);
  EXPECT_EQ(doc->ifdBeforeData, 1u);
  // The open replaces the requested format id, so a host reading the setting afterwards sees plain
  // TIFF; only the plexus field remembers the variant.
  EXPECT_EQ(kemtest::Setting(doc.get(), FormatIdTag), FORMAT_TIFF);
}

TEST(DocCreate, UnknownFormatIdIsRefusedWithoutCreating) {
  kemtest::TempDir dir;
  std::string path = dir.File("x.tif");
  DocPtr doc = NewDoc(path);
  kemtest::SetSetting(doc.get(), FormatIdTag, 0x40000);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), ERR_WRONG_FORMAT);
  EXPECT_EQ(doc->lastStatus, ERR_WRONG_FORMAT);
  EXPECT_TRUE(kemtest::ReadFileBytes(path).empty());
}

TEST(DocCreate, HeaderWriteFailureClosesAndDeletesTheNewFile) {
  kemtest::TempDir dir;
  std::string path = dir.File("w.tif");
  kemtest::HostIoReset();
  DocPtr doc = NewDoc(path, OPENMODE_CREATE | 2, true);
  // The first write of a creating open is the header, so failing call 1 hits the moment when the
  // file exists but is not yet a TIFF.
  kemtest::HostIoFailCall(kemtest::IoSlot::Write, 1, ERR_SHORT_WRITE);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), ERR_SHORT_WRITE);
  EXPECT_EQ(doc->lastStatus, ERR_SHORT_WRITE);
  EXPECT_EQ(doc->file, -1);
  EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Close), 1);
  // Exactly one delete after one close: a half-made file must not stay behind for a later open to
  // stumble on.
  EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Delete), 1);
  EXPECT_TRUE(kemtest::ReadFileBytes(path).empty());
}

struct HeaderCase {
  const char *name;
  // A std::string rather than a char pointer, because headers contain zero bytes and one case is
  // deliberately 7 bytes long.
  std::string bytes;
  int32_t status;
};

// Builds a classic header in the byte order of the mark's first character, so the invalid mark IM
// is written little-endian. Padding with zeros only lengthens the result; it lets a case place its
// first offset relative to a known file size.
std::string Header(const char *mark, uint16_t version, uint32_t first, size_t padTo = 8) {
  std::string h(mark, 2);
  bool big = mark[0] == 'M';
  auto put = [&](uint32_t v, int n) {
    // For version 42 in two bytes, a big-endian header shifts by 8 and then 0, giving 00 2a; a
    // little-endian one shifts by 0 and then 8, giving 2a 00.
    for (int i = 0; i < n; ++i) h.push_back(char(v >> (8 * (big ? n - 1 - i : i))));
  };
  put(version, 2);
  put(first, 4);
  if (h.size() < padTo) h.resize(padTo, '\0');
  return h;
}

class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, ChecksAndClosesOnRefusal) {
  const HeaderCase &c = GetParam();
  kemtest::TempDir dir;
  std::string path = dir.File("h.tif");
  ASSERT_TRUE(kemtest::WriteFileBytes(path, c.bytes.data(), c.bytes.size()));
  kemtest::HostIoReset();
  DocPtr doc = NewDoc(path, 0, true);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), c.status);
  if (c.status != 0) {
    EXPECT_EQ(doc->lastStatus, c.status);
    EXPECT_EQ(doc->file, -1);
    EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Close), 1) << "the file is closed again";
    // A refused header must leave no page directory behind.
    EXPECT_EQ(kem::TiffKnownPages(doc.get()), 0u);
  }
}

// The accepted versions run from 42 to 32767; 0x8000 is negative as a signed 16-bit number. A
// first offset of 0 means no pages. Otherwise it must lie past the 8 header bytes and before the
// end of the file: 5 falls inside the header, and 64 in a 64-byte file is one past the last byte.
// Those files are padded to 64 bytes so that the offset, not a short read, is the reason for
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTable,
    ::testing::Values(
        HeaderCase{"SevenBytes", std::string("II\x2a\0\0\0\0", 7), ERR_SHORT_READ},
        HeaderCase{"BadMark", Header("IM", 42, 0), ERR_WRONG_FORMAT},
        HeaderCase{"VersionBelow42", Header("II", 41, 0), ERR_WRONG_FORMAT},
        HeaderCase{"VersionNegative", Header("MM", 0x8000, 0), ERR_WRONG_FORMAT},
        HeaderCase{"Version43Accepted", Header("II", 43, 0), 0},
        HeaderCase{"Version32767Accepted", Header("MM", 32767, 0), 0},
        HeaderCase{"FirstOffsetInHeader", Header("II", 42, 5, 64), ERR_WRONG_FORMAT},
        HeaderCase{"FirstOffsetAtFileSize", Header("MM", 42, 64, 64), ERR_WRONG_FORMAT},
        HeaderCase{"FirstOffsetBeyond2G", Header("II", 42, 0x80000008u, 64), ERR_WRONG_FORMAT},
        HeaderCase{"NoPages", Header("II", 42, 0), 0}),
    kemtest::CaseName());

TEST(DocOpen, BigAndLittleEndianGiveTheSamePageDirectory) {
  kemtest::TempDir dir;
  std::vector<uint32_t> offsets[2];
  std::vector<int16_t> counts[2];
  for (int big = 0; big < 2; ++big) {
    std::string path = dir.File(big ? "mm.tif" : "ii.tif");
    kemtest::TiffBuilder b = kemtest::PagesDocument(4, big == 1);
    // One extra tag on page 2 sets its entry count apart, so counts stored under the wrong page
    // would show.
    b.Page(2).Ascii(305, "software");
    ASSERT_TRUE(b.WriteTo(path));
    DocPtr doc = NewDoc(path, 0);
    ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
    // The expected values take a little-endian host: only the MM file needs its numbers swapped.
    EXPECT_EQ(doc->swap, uint32_t(big));
    EXPECT_EQ(kemtest::Setting(doc.get(), ByteOrderTag), big ? 0x4D4Du : 0x4949u);
    EXPECT_EQ(kemtest::Setting(doc.get(), VersionTag), 42u);
    EXPECT_EQ(KemTiffDocPageCount(doc->handle), 4);
    offsets[big] = kemtest::Offsets(doc.get());
    counts[big] = kemtest::EntryCounts(doc.get());
    for (uint32_t p = 1; p <= 4; ++p) EXPECT_EQ(offsets[big][p], b.DirOffset(p));
  }
  // Byte order changes how numbers are stored, not how long they are, so both files have their
  // directories at the same offsets.
  EXPECT_EQ(offsets[0], offsets[1]);
  EXPECT_EQ(counts[0], counts[1]);
  // Element 0 is a filler, since pages count from 1. Page 2 has 10 entries because of the added
  // tag, the others 9.
  EXPECT_EQ(counts[0], (std::vector<int16_t>{0, 9, 10, 9, 9}));
}

TEST(DocOpen, SecondOpenOnTheSameTiffDocIsRefused) {
  kemtest::TempDir dir;
  ASSERT_TRUE(kemtest::PagesDocument(2).WriteTo(dir.File("a.tif")));
  ASSERT_TRUE(kemtest::PagesDocument(5).WriteTo(dir.File("b.tif")));
  kemtest::HostIoReset();
  DocPtr doc = NewDoc(dir.File("a.tif"), 0, true);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  int32_t file = doc->file;
  // Renaming the setting to a file with 5 pages makes a wrongly accepted second open visible: the
  // count would be 5 instead of 2.
  kem::TagSetData(kem::ListFind(doc->settings, FileNameTag), 0, kem::ASCII, 0, dir.File("b.tif").c_str());
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), ERR_OPEN);
  EXPECT_EQ(doc->lastStatus, ERR_OPEN);
  EXPECT_EQ(doc->file, file);
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), 2);
  // Closed, it still served a document.
  kem::TiffDocClose(doc.get());
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), ERR_OPEN);
  // Only the first open reached the host; both refusals came before any file call.
  EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Open), 1);
}

// Only a successful open uses up a TiffDoc. After a failed one the same object, with unchanged
// settings, can be opened once the file is there.
TEST(DocOpen, FailedOpenMayBeRetriedAfterTheFileAppears) {
  kemtest::TempDir dir;
  std::string path = dir.File("late.tif");
  DocPtr doc = NewDoc(path, 0);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), ERR_OPEN);
  ASSERT_TRUE(kemtest::PagesDocument(2, true).WriteTo(path));
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), 0);
  EXPECT_EQ(KemTiffDocPageCount(doc->handle), 2);
}

TEST(DocOpen, DriverChoiceDeclinesWithoutTouchingAnything) {
  kemtest::TempDir dir;
  ASSERT_TRUE(kemtest::PagesDocument(1).WriteTo(dir.File("a.tif")));
  kemtest::HostIoReset();
  DocPtr doc = NewDoc(dir.File("a.tif"), 0, true);
  ASSERT_EQ(kem::ListInsert(doc->settings, kem::TagNew(DriverChoiceTag, kem::LONG, 0)), 0);
  EXPECT_EQ(kem::TiffDocOpen(doc.get()), 0) << "a zero driver choice is no choice";
  kem::TiffDocClose(doc.get());

  DocPtr other = NewDoc(dir.File("a.tif"), 0, true);
  kem::Tag *choice = kem::TagNew(DriverChoiceTag, kem::LONG, 0);
  kem::TagSetOneLong(choice, 7);
  ASSERT_EQ(kem::ListInsert(other->settings, choice), 0);
  // A marker value. Unlike the other refusals, declining for a driver choice must leave lastStatus
  // alone, so 1234 has to survive the call.
  other->lastStatus = 1234;
  EXPECT_EQ(kem::TiffDocOpen(other.get()), ERR_WRONG_FORMAT);
  EXPECT_EQ(other->lastStatus, 1234);
  // The single open belongs to the first document, which shares the counters; the declined one
  // made none.
  EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Open), 1);
}

TEST(DocOpen, MissingSettingsTakeTheirDefaults) {
  // A caller's list without any settings: the default open mode creates.
  kemtest::TempDir dir;
  kem::TagList *list = nullptr;
  ASSERT_EQ(kem::ListCreate(&list), 0);
  kem::Tag *name = kem::TagNew(FileNameTag, kem::ASCII, 0);
  kem::TagSetData(name, 0, kem::ASCII, 0, dir.File("d.tif").c_str());
  // The list takes over the tag, which is why nothing here frees it separately.
  ASSERT_EQ(kem::ListInsert(list, name), 0);
  kem::TiffDoc *doc = nullptr;
  ASSERT_EQ(kem::TiffNewWithSettingsInternal(&doc, list), 0);
  EXPECT_EQ(kem::TiffDocOpen(doc), 0);
  // The document goes first and the list after it: a list passed in by the caller is still the
  // caller's to destroy.
  kem::TiffFree(doc);
  kem::ListDestroy(list);
  EXPECT_EQ(kemtest::ReadFileBytes(dir.File("d.tif")), kEmptyHeaderII);
}

TEST(DocClose, AfterFailedOpenCallsNoClose) {
  kemtest::TempDir dir;
  kemtest::HostIoReset();
  // Mode 2 lacks OPENMODE_CREATE, so the missing file makes the open fail. Closing then still
  // returns 0 but must not hand the host a file that was never opened.
  DocPtr doc = NewDoc(dir.File("none.tif"), 2, true);
  EXPECT_LT(kem::TiffDocOpen(doc.get()), 0);
  EXPECT_EQ(KemTiffDocClose(doc->handle), 0);
  EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Close), 0);
}

TEST(DocClose, ClosesEveryOpenPageBeforeTheFile) {
  kemtest::TempDir dir;
  ASSERT_TRUE(kemtest::PagesDocument(3).WriteTo(dir.File("a.tif")));
  DocPtr doc = NewDoc(dir.File("a.tif"), 0);
  ASSERT_EQ(kem::TiffDocOpen(doc.get()), 0);
  kem::TiffPage *first = nullptr, *second = nullptr;
  ASSERT_EQ(kem::TiffPageOpen(doc.get(), 1, MODE_READ, &first), 0);
  ASSERT_EQ(kem::TiffPageOpen(doc.get(), 3, MODE_READ, &second), 0);
  // The handle numbers are copied out beforehand, because the page objects may not be touched once
  // the document's close has dealt with them.
  uint32_t handles[2] = {first->handle, second->handle};
  kem::TiffDocClose(doc.get());
  // The list of open pages is circular with its head in the document, so a head that points to
  // itself means the list is empty.
  EXPECT_EQ(doc->openPages.next, &doc->openPages);
  EXPECT_EQ(doc->file, -1);
  for (uint32_t h : handles) EXPECT_EQ(kem::TiffPageFromHandle(h), nullptr);
}

TEST(DocOpen, ExhaustedMemoryFailsCleanlyAtEveryStep) {
  kemtest::TempDir dir;
  ASSERT_TRUE(kemtest::PagesDocument(3).WriteTo(dir.File("a.tif")));
  { // the handle table keeps the room it grew to: grow it before counting
    uint32_t warm = 0;
    ASSERT_EQ(KemTiffNew(&warm), 0);
    KemTiffFree(warm);
  }
  // Shared by the two lambdas: the first stores the handle it gets, and finish releases it after
  // each run.
  uint32_t handle = 0;
  auto newOpenAndCount = [&] {
    // Cleared on every run, or finish would free the previous run's handle again when KemTiffNew
    // itself fails.
    handle = 0;
    int32_t status = KemTiffNew(&handle);
    if (status == 0) {
      kem::TiffDoc *doc = kem::TiffDocFromHandle(handle);
      kem::Tag *name = kem::ListFind(doc->settings, FileNameTag);
      status = kem::TagSetData(name, 0, kem::ASCII, 0, dir.File("a.tif").c_str());
      if (status == 0) kemtest::SetSetting(doc, OpenModeTag, 0);
      if (status == 0) status = KemTiffDocOpen(handle);
      // The expected count of 3 is turned into 0, so that success has one value for the whole
      // sequence.
      if (status == 0) status = KemTiffDocPageCount(handle) == 3 ? 0 : KemTiffDocPageCount(handle);
    }
    return status;
  };
  // An injected failure must come out as ERR_NO_MEMORY whichever step met it, not as a general
  // open or format error. The document is freed even when a later step failed, since KemTiffNew
  // had already handed out the handle.
  auto finish = [&](int32_t status, bool injected) {
    if (injected) {
      EXPECT_EQ(status, ERR_NO_MEMORY);
    }
    if (handle != 0) KemTiffFree(handle);
  };
  kemtest::RunWithEachAllocationFailing([] {}, newOpenAndCount, finish);
}

} // namespace
