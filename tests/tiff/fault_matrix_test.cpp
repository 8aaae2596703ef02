// The fault matrix, on classic and BigTIFF documents: a whole writing session (create or open, append three
// pages, insert before page 1, replace page 2, rewrite a tag of page 3 in
// place, remove a tag of page 2, move, delete, close with a page open) is run
// again and again through a host file table that makes the n-th Read, Write
// or Seek fail (that call only, or from it on) or a read come back short,
// for every n the session makes. After each run:
//   - the operation that met the fault returned a negative status, or the
//     session completed as a clean one does;
//   - no memory and no handle was left behind;
//   - the file holds exactly the pages that were linked before the failing
//     operation, byte for byte (directories, values, strips), the library
//     reads them back with its default file functions, and libtiff reads
//     every directory and strip without an error.
// A fault from which every later write fails too also defeats putting back
// what the operation wrote; such a run must say so (ERR_NOT_RESTORED) and
// leave either the operation's change or, for a move, every page intact and
// once, in some order (the chain may end in a loop back to one of them).
// Such a fault is what a crash at that write leaves behind.
// All runs share one process, so that the matrix takes seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/handle_table.h"
#include "platform/memory.h"
#include "support/host_io.h"
#include "support/tiff_snapshot.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;
using kemtest::DocSnapshot;
using kemtest::IoSlot;

constexpr uint32_t kPrivateTag = 65000;  // LONG[3], a value out of line
constexpr uint32_t kSoftware = 305;
constexpr uint32_t kImageDescription = 270;
constexpr int32_t kAppend = 0x7FFF;  // past the last page

struct Session {
  std::string path;
  bool beforeData = false;
  bool bigTiff = false;  // a new document is created BigTIFF
  KemTiffDoc doc = 0;
};

// The status a failed call left: byte-count calls return -1 and keep it in
// the document.
int32_t LastStatus(KemTiffDoc doc) {
  int32_t status = KemTiffError(doc);
  return status < 0 ? status : ERR_WRITE;
}

void SetPageTags(KemTiffPage page, uint32_t seed) {
  SetTag(page, ImageWidth, KEMT_LONG, {8});
  SetTag(page, BitsPerSample, KEMT_SHORT, {8});
  SetTag(page, PhotometricInterpretation, KEMT_SHORT, {1});
  SetTag(page, RowsPerStrip, KEMT_LONG, {5});
  SetTag(page, kPrivateTag, KEMT_LONG, {seed, seed + 1, seed + 2});
  KemtTag software = KemtTagNew(kSoftware, KEMT_ASCII, TAG_WRITE);
  KemtTagSetData(software, 0, KEMT_ASCII, 0, ("fault matrix " + std::to_string(seed)).c_str());
  KemtListInsert(KemTiffPageTags(page), software);
}

// Opens a new page at index in mode, writes two strips and, when close is
// set, closes it (else leaves it open in *open). The first failure's status,
// after the page was released.
int32_t WritePage(Session &s, int32_t index, uint32_t mode, uint32_t seed, bool close = true,
                  KemTiffPage *open = nullptr) {
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(s.doc, &page, index, mode);
  if (status != 0) return status;
  SetPageTags(page, seed);
  const std::string strips[] = {Pattern(40, seed), Pattern(24, seed + 1)};
  for (size_t i = 0; i < 2 && status == 0; ++i) {
    const int32_t length = int32_t(strips[i].size());
    if (KemTiffPageWrite(page, strips[i].data(), length) != length) status = LastStatus(s.doc);
    if (status == 0 && i == 0 && KemTiffPageWrite(page, "", 0) != 0) status = LastStatus(s.doc);
  }
  if (status != 0) {
    KemTiffPageClose(page);
    return status;
  }
  if (open != nullptr) *open = page;
  return close ? KemTiffPageClose(page) : 0;
}

// Appends a page with a reduced-resolution SubIFD (its own strip) and an
// Exif directory holding an Interoperability one: the sub-pages are closed
// first, the page's close links everything.
int32_t WritePageWithSubDirectories(Session &s) {
  KemTiffPage page = 0, level = 0, exif = 0, interop = 0;
  int32_t status = WritePage(s, kAppend, MODE_INSERT, 60, false, &page);
  if (status != 0) return status;
  auto fail = [&](int32_t failure) {
    for (KemTiffPage open : {interop, exif, level, page})
      if (open != 0) KemTiffPageClose(open);
    return failure;
  };
  if (KemTiffSubPageNew(page, &level, 330) != 0) return fail(LastStatus(s.doc));
  SetPageTags(level, 61);
  const std::string strip = Pattern(20, 62);
  if (KemTiffPageWrite(level, strip.data(), int32_t(strip.size())) != int32_t(strip.size()))
    return fail(LastStatus(s.doc));
  status = KemTiffPageClose(level);
  level = 0;
  if (status != 0) return fail(status);
  if (KemTiffSubPageNew(page, &exif, 34665) != 0) return fail(LastStatus(s.doc));
  SetTag(exif, 34855, KEMT_SHORT, {400});
  SetTag(exif, 37386, KEMT_LONG, {50});
  if (KemTiffSubPageNew(exif, &interop, 40965) != 0) return fail(LastStatus(s.doc));
  KemtTag index = KemtTagNew(1, KEMT_ASCII, TAG_WRITE);
  KemtTagSetData(index, 0, KEMT_ASCII, 0, "R98");
  KemtListInsert(KemTiffPageTags(interop), index);
  status = KemTiffPageClose(interop);
  interop = 0;
  int32_t exifStatus = KemTiffPageClose(exif);
  exif = 0;
  if (status == 0) status = exifStatus;
  if (status != 0) return fail(status);
  return KemTiffPageClose(page);
}

// Opens page index for reading, lets change alter its tags, closes it.
template <typename Change>
int32_t Retag(Session &s, int32_t index, Change change) {
  KemTiffPage page = 0;
  int32_t status = KemTiffPageOpen(s.doc, &page, index, MODE_READ);
  if (status != 0) return status;
  change(page);
  return KemTiffPageClose(page);
}

int32_t Open(Session &s) {
  if (KemTiffNew(&s.doc) != 0) return ERR_NO_MEMORY;
  KemtList settings = KemTiffDocTags(s.doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, s.path.c_str());
  kem::TiffDoc *typed = kem::TiffDocFromHandle(s.doc);
  kemtest::UseIOFns(typed->handle, kemtest::HostIOFns());
  typed->ifdBeforeData = s.beforeData ? 1 : 0;
  if (s.bigTiff) KemtTagSetOneLong(KemtListFind(settings, VersionTag), 43);
  return KemTiffDocOpen(s.doc);
}

// Same number of entries: the directory is rewritten where it is.
void ChangeInPlace(KemTiffPage page) {
  KemtTag photometric = PageTag(page, PhotometricInterpretation);
  KemtTagSetOneLong(photometric, TagValue(page, PhotometricInterpretation) ^ 1);
  if (KemtTag resolution = PageTag(page, XResolution)) {
    const uint32_t value[2] = {123, 1};
    KemtTagSetData(resolution, 0, KEMT_RATIONAL, 1, value);
  }
  if (KemtTag values = PageTag(page, kPrivateTag)) {
    const uint32_t changed[3] = {7, 8, 9};
    KemtTagSetData(values, 0, KEMT_LONG, 3, changed);
  }
}

void RemoveATag(KemTiffPage page) {
  for (uint32_t number : {kSoftware, kImageDescription}) {
    KemtTag tag = PageTag(page, number);
    if (tag == 0) continue;
    KemtListRemove(KemTiffPageTags(page), number);
    KemtTagFree(tag);
    return;
  }
}

// A page left open is closed, and linked, by the document's close.
int32_t CloseWithPageOpen(Session &s) {
  int32_t status = WritePage(s, kAppend, MODE_INSERT, 90, false);
  if (status != 0) return status;
  kem::TiffDocFromHandle(s.doc)->lastStatus = 0;
  KemTiffDocClose(s.doc);
  return KemTiffError(s.doc) < 0 ? KemTiffError(s.doc) : 0;
}

struct Operation {
  const char *name;
  int32_t (*run)(Session &);
  bool relinks;  // rewrites link fields only (move, delete)
};

const Operation kOperations[] = {
    {"open", Open, false},
    {"append", [](Session &s) { return WritePage(s, kAppend, MODE_INSERT, 10); }, false},
    {"append", [](Session &s) { return WritePage(s, kAppend, MODE_INSERT, 20); }, false},
    {"append", [](Session &s) { return WritePage(s, kAppend, MODE_INSERT, 30); }, false},
    {"append with sub-directories", WritePageWithSubDirectories, false},
    {"insert before page 1", [](Session &s) { return WritePage(s, 1, MODE_INSERT, 40); }, false},
    {"replace page 2", [](Session &s) { return WritePage(s, 2, MODE_REPLACE, 50); }, false},
    {"rewrite a tag of page 3", [](Session &s) { return Retag(s, 3, ChangeInPlace); }, false},
    {"remove a tag of page 2", [](Session &s) { return Retag(s, 2, RemoveATag); }, false},
    {"move pages 1-2 before page 5", [](Session &s) { return KemTiffDocPageMove(s.doc, 1, 2, 5); },
     true},
    {"delete page 2", [](Session &s) { return KemTiffDocPageDelete(s.doc, 2, 2); }, true},
    {"close with a page open", CloseWithPageOpen, false},
};
constexpr size_t kOperationCount = std::size(kOperations);

enum class FaultKind { Once, FromThenOn, ShortRead };

struct Fault {
  IoSlot slot;
  FaultKind kind;
  int64_t call;
};

std::string Describe(const Fault &fault) {
  static const char *const kSlots[] = {"Create", "Delete", "Open", "Close",
                                       "Write",  "Read",   "Seek"};
  static const char *const kKinds[] = {"fails once", "fails from then on", "comes back short"};
  return std::string(kSlots[int(fault.slot)]) + " #" + std::to_string(fault.call) + " " +
         kKinds[int(fault.kind)];
}

void Plan(const Fault &fault) {
  static const int32_t kStatus[] = {0, 0, 0, 0, ERR_WRITE, ERR_READ, ERR_SEEK};
  if (fault.kind == FaultKind::ShortRead) return kemtest::HostIoShortRead(fault.call);
  kemtest::HostIoFailCall(fault.slot, fault.call, kStatus[int(fault.slot)],
                          fault.kind == FaultKind::FromThenOn);
}

struct Outcome {
  size_t failed = kOperationCount;  // index of the operation that failed; kOperationCount: none
  int32_t status = 0;
};

// One session from the starting file; snapshots (when given) receives the
// file's pages after each operation.
Outcome RunSession(Session s, const Fault *fault, std::vector<DocSnapshot> *snapshots) {
  kemtest::HostIoReset();
  if (fault != nullptr) Plan(*fault);
  Outcome outcome;
  for (size_t i = 0; i < kOperationCount; ++i) {
    int32_t status = kOperations[i].run(s);
    if (snapshots != nullptr) snapshots->push_back(kemtest::SnapshotOfFile(s.path));
    if (status < 0) {
      outcome = {i, status};
      break;
    }
  }
  KemTiffFree(s.doc);
  return outcome;
}

struct Scenario {
  const char *name;
  bool beforeData;
  const char *fixture;  // relative to the fixtures folder; null: a new document
  bool bigTiff = false;
};
void PrintTo(const Scenario &scenario, std::ostream *out) {
  *out << scenario.name;
}

class FaultMatrix : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    if (GetParam().fixture != nullptr) {
      const std::string fixtures = kemtest::FixturesDir();
      if (fixtures.empty()) GTEST_SKIP() << "fixtures folder absent: no session from a fixture";
      fixture_ = fixtures + "/" + GetParam().fixture;
    }
    if (!kemtest::HaveLibtiff())
      std::cout << "[ NOTE     ] built without libtiff: its reading is not checked\n";
    session_.path = dir_.File("matrix.tif");
    session_.beforeData = GetParam().beforeData;
    session_.bigTiff = GetParam().bigTiff;
  }

  // The starting file: a copy of the fixture (never the fixture itself), or none.
  void Start() {
    std::filesystem::remove(session_.path);
    if (fixture_.empty()) return;
    std::filesystem::copy_file(fixture_, session_.path);
    // The copy is the session's own, whatever bits the fixture has.
    std::filesystem::permissions(session_.path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }

  // Empty when the run kept its promises; else what it broke. *unrestored
  // tells a run that ended, as documented, with ERR_NOT_RESTORED.
  std::string Check(const Fault &fault, const Outcome &outcome,
                    const std::vector<DocSnapshot> &snapshots, int64_t allocations, int64_t handles,
                    bool *unrestored) {
    if (kem::testing::LiveAllocations() != allocations) return "memory left behind";
    if (kem::testing::LiveHandles() != handles) return "handles left behind";
    // snapshots[0] is the start; snapshots[i + 1] follows operation i.
    const bool failed = outcome.failed != kOperationCount;
    const DocSnapshot &before = snapshots[failed ? outcome.failed : kOperationCount];
    const DocSnapshot actual = kemtest::SnapshotOfFile(session_.path);
    const std::string problem = kemtest::SnapshotDifference(before, actual);
    if (problem.empty()) return Readable(actual);
    const bool changed =
        failed && kemtest::SnapshotDifference(snapshots[outcome.failed + 1], actual).empty();
    // With every later write failing too, what was written cannot be put
    // back, and the status says so: a close may leave its change, a move
    // every page in some order, never a lost or broken page.
    if (outcome.status == ERR_NOT_RESTORED && fault.kind == FaultKind::FromThenOn &&
        (changed || (kOperations[outcome.failed].relinks && PagesAmong(actual, before)))) {
      *unrestored = true;
      return Readable(actual);
    }
    if (changed) return "failed, yet the file holds its change (" + problem + ")";
    return problem;
  }

  // Empty when the library and libtiff read the file as it is.
  std::string Readable(const DocSnapshot &actual) {
    if (!actual.exists) return "";
    std::string problem = kemtest::LibraryReadsBack(session_.path, actual);
    if (problem.empty()) problem = kemtest::LibtiffReadsCleanly(session_.path, actual.pages.size());
    return problem == "-" ? "" : problem;
  }

  // Whether every page of actual is one of before's pages, unchanged.
  // A relinking cut short keeps every page, each intact and once; the chain
  // may end in a loop back to one of them, where readers stop.
  static bool PagesAmong(const DocSnapshot &actual, const DocSnapshot &before) {
    if (!actual.fault.empty() && actual.fault.rfind("the chain loops back", 0) != 0) return false;
    return actual.pages.size() == before.pages.size() &&
           std::is_permutation(actual.pages.begin(), actual.pages.end(), before.pages.begin());
  }

  kemtest::TempDir dir_;
  std::string fixture_;
  Session session_;
};

TEST_P(FaultMatrix, NoFaultLosesALinkedPage) {
  // The clean session: what the file holds after each operation, and how
  // many calls of each slot the session makes.
  std::vector<DocSnapshot> snapshots;
  Start();
  snapshots.push_back(kemtest::SnapshotOfFile(session_.path));
  const Outcome clean = RunSession(session_, nullptr, &snapshots);
  ASSERT_EQ(clean.failed, kOperationCount)
      << kOperations[clean.failed].name << " failed without a fault: " << clean.status;
  ASSERT_TRUE(snapshots.back().fault.empty()) << snapshots.back().fault;
  const int64_t calls[] = {kemtest::HostIoCalls(IoSlot::Write), kemtest::HostIoCalls(IoSlot::Read),
                           kemtest::HostIoCalls(IoSlot::Seek)};

  std::vector<Fault> faults;
  const IoSlot slots[] = {IoSlot::Write, IoSlot::Read, IoSlot::Seek};
  for (int s = 0; s < 3; ++s) {
    for (int64_t n = 1; n <= calls[s]; ++n) {
      faults.push_back({slots[s], FaultKind::Once, n});
      faults.push_back({slots[s], FaultKind::FromThenOn, n});
      if (slots[s] == IoSlot::Read) faults.push_back({slots[s], FaultKind::ShortRead, n});
    }
  }

  std::vector<std::string> broken;
  int failedRuns = 0, unrestoredRuns = 0;
  for (const Fault &fault : faults) {
    Start();
    const int64_t allocations = kem::testing::LiveAllocations();
    const int64_t handles = kem::testing::LiveHandles();
    const Outcome outcome = RunSession(session_, &fault, nullptr);
    const bool fired = kemtest::HostIoPlanFired();
    if (outcome.failed != kOperationCount) ++failedRuns;
    bool unrestored = false;
    std::string problem = fired
                              ? Check(fault, outcome, snapshots, allocations, handles, &unrestored)
                              : std::string("the planned fault never came");
    unrestoredRuns += unrestored ? 1 : 0;
    if (problem.empty()) continue;
    const Operation *op =
        outcome.failed == kOperationCount ? nullptr : &kOperations[outcome.failed];
    const std::string where = op == nullptr ? std::string("no operation failed")
                                            : std::string(op->name) + " (op " +
                                                  std::to_string(outcome.failed) + ") returned " +
                                                  std::to_string(outcome.status);
    broken.push_back(Describe(fault) + ": " + where + ": " + problem);
  }
  std::cout << "[ MATRIX   ] " << GetParam().name << ": " << faults.size() << " faults ("
            << calls[0] << " writes, " << calls[1] << " reads, " << calls[2] << " seeks), "
            << failedRuns << " failed an operation, " << unrestoredRuns
            << " of them could not put back what they wrote (ERR_NOT_RESTORED), " << broken.size()
            << " lost or broke pages\n";
  std::string report;
  for (size_t i = 0; i < broken.size() && i < 40; ++i) report += "\n  " + broken[i];
  EXPECT_TRUE(broken.empty()) << broken.size() << " runs broke their promises:" << report;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, FaultMatrix,
    ::testing::Values(Scenario{"new document, directory after data", false, nullptr},
                      Scenario{"new document, directory before data", true, nullptr},
                      Scenario{"g4 fixture, directory after data", false, "generated/g4-3p-be.tif"},
                      Scenario{"g4 fixture, directory before data", true,
                               "generated/g4-3p-be.tif"},
                      Scenario{"new BigTIFF document, directory after data", false, nullptr, true},
                      Scenario{"new BigTIFF document, directory before data", true, nullptr,
                               true},
                      Scenario{"BigTIFF fixture, directory after data", false,
                               "pillow/hopper_bigtiff.tif"}),
    [](const ::testing::TestParamInfo<Scenario> &info) {
      std::string name;
      for (const char *c = info.param.name; *c != 0; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
