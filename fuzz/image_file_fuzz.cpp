// The image-file interface driven by a fuzzed sequence of KemIF* calls over
// an environment of up to three fake drivers (tests/support/fake_driver.h),
// whose every slot answers what the input says (declining, failing, lying
// about counts, handing back any handle as a list), and optionally this
// library's TIFF driver over an in-memory document. Handles stay in their
// slots after release, so that later calls pass them stale. Once the host
// has closed and released everything, the library must hold no allocation
// and no handle more than before the run (unless the environment went
// first: the documents its drivers held then stay with them, since their
// code may be gone).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "byte_reader.h"
#include "harness.h"
#include "imagefile/driver_env.h"
#include "kemtiffn.h"
#include "memory_file.h"
#include "platform/handle_table.h"
#include "platform/memory.h"
#include "support/fake_driver.h"
#include "tiff_seeds.h"

namespace kemfuzz {
namespace {

constexpr int kFiles = 3;
constexpr int kPages = 4;
constexpr int kMaxCalls = 96;

enum Call : uint8_t {
  kNew, kFree, kDocOpen, kDocClose, kPageCount, kPageCheck, kPageMove, kPageDelete,
  kPageOpen, kPageClose, kPageReset, kPageTags, kPageRead, kPageWrite, kPageGetData,
  kError, kSetIOFns, kGetIOFns, kDocTags, kAnswer, kFormatQuery, kEnvQuery, kEnvFree,
  kCallCount
};

struct Run {
  ByteReader in;
  KemDriverEnv env = 0;
  bool envFreed = false;
  KemImageFile files[kFiles] = {};
  KemImageFilePage pages[kPages] = {};
  KemtList lists[2] = {};
  IOFns memory = MemoryFileTable();
  uint8_t buffer[4096] = {};
  char names[8192] = {};

  KemImageFile &File() { return files[in.Byte() % kFiles]; }
  KemImageFilePage &Page() { return pages[in.Byte() % kPages]; }
  int32_t Number() { return int32_t(int8_t(in.Byte())); }

  // A slot's answer: success, a decline, a status, a small count, or anything.
  int32_t Answer() {
    switch (in.Byte() % 8) {
      case 0: case 1: return 0;
      case 2: return ERR_WRONG_FORMAT;
      case 3: return ERR_END_OF_DATA;
      case 4: return int32_t(in.Byte());
      case 5: return int32_t(lists[in.Byte() % 2]);
      case 6: return -1;
      default: return int32_t(in.U32());
    }
  }

  void Step() {
    switch (in.Byte() % kCallCount) {
      case kNew: {
        KemImageFile &file = File();
        KemIFFree(file); // the host's handle in this slot, stale or not
        KemIFNew(&file, env);
        break;
      }
      case kFree: KemIFFree(File()); break;
      case kDocOpen: KemIFDocOpen(File()); break;
      case kDocClose: KemIFDocClose(File()); break;
      case kPageCount: KemIFDocPageCount(File()); break;
      case kPageCheck: {
        int32_t end = 0;
        KemImageFile file = File();
        KemIFDocPageCheck(file, Number(), in.Byte() % 2 ? &end : nullptr);
        break;
      }
      case kPageMove: {
        KemImageFile file = File();
        int32_t first = Number(), last = Number();
        KemIFDocPageMove(file, first, last, Number());
        break;
      }
      case kPageDelete: {
        KemImageFile file = File();
        int32_t first = Number();
        KemIFDocPageDelete(file, first, Number());
        break;
      }
      case kPageOpen: {
        KemImageFile file = File();
        KemImageFilePage &page = Page();
        int32_t index = Number();
        KemIFPageClose(page); // as above
        KemIFPageOpen(file, &page, index, in.Byte() % 12);
        break;
      }
      case kPageClose: KemIFPageClose(Page()); break;
      case kPageReset: KemIFPageReset(Page()); break;
      case kPageTags: KemtListSize(KemIFPageTags(Page())); break;
      case kPageRead: {
        KemImageFilePage page = Page();
        KemIFPageRead(page, buffer, int32_t(in.U16() % (sizeof buffer + 1)));
        break;
      }
      case kPageWrite: {
        KemImageFilePage page = Page();
        KemIFPageWrite(page, buffer, int32_t(in.U16() % (sizeof buffer + 1)));
        break;
      }
      case kPageGetData: {
        KemImageFilePage page = Page();
        KemtTag tag = KemtListIndex(KemIFPageTags(page), Number());
        uint32_t type = in.Byte() % 8, first = in.Byte();
        // 64 elements of any type fit the buffer (a RATIONAL is 8 bytes).
        KemIFPageGetData(page, tag, first, type, in.Byte() % 65, buffer);
        break;
      }
      case kError: KemIFError(File()); break;
      case kSetIOFns: {
        KemImageFile file = File();
        KemIFSetIOFns(file, in.Byte() % 4 ? &memory : nullptr);
        break;
      }
      case kGetIOFns: {
        IOFns fns{};
        KemIFGetIOFns(File(), &fns);
        break;
      }
      case kDocTags: {
        KemtList settings = KemIFDocTags(File());
        KemtTagSetOneLong(KemtListFind(settings, DriverChoiceTag), in.Byte() % 2);
        KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, "fuzz.tif");
        break;
      }
      case kAnswer: {
        int driver = in.Byte() % kemtest::kFakeDrivers;
        int slot = in.Byte() % kemtest::kSlotCount;
        kemtest::Fake(driver).result[slot] = Answer();
        break;
      }
      case kFormatQuery: {
        FormatSelector selector{};
        selector.env = env;
        selector.driverIndex = Number();
        selector.formatId = in.Byte() % 2 ? FORMAT_TIFF : in.U32();
        uint32_t query = QUERY_FORMATS + in.Byte() % 10;
        int16_t count = 0;
        uint32_t value = 0;
        KemIFEnvGetFormatCount(&selector, query, &count);
        KemIFEnvGetFormat(&selector, query, int16_t(Number()), names, &value);
        break;
      }
      case kEnvQuery: {
        int32_t count = 0;
        uint32_t id = 0;
        int32_t index = Number();
        KemIFEnvGetCount(env, &count);
        KemIFEnvGetID(env, index, &id);
        KemIFEnvGetName(env, index, names);
        break;
      }
      case kEnvFree:
        // Handles outlive their environment here only at the end of a run:
        // what they answer then is the one rule for that case.
        if (in.Byte() == 0xEE) {
          KemIFEnvFree(env);
          envFreed = true;
        }
        break;
    }
  }
};

} // namespace

void RunOne(const uint8_t *data, size_t size) {
  const int64_t allocations = kem::testing::LiveAllocations();
  const int64_t handles = kem::testing::LiveHandles();
  kemtest::FakeReset();
  Run run{ByteReader(data, size)};
  ByteReader &in = run.in;
  const std::vector<std::vector<uint8_t>> documents = TiffSeedDocuments();
  const std::vector<uint8_t> &document = documents[in.Byte() % documents.size()];
  MemoryFileReset(document.data(), document.size());
  if (KemIFEnvNew(&run.env) != 0) return;
  KemtListCreate(&run.lists[0]);
  KemtListCreate(&run.lists[1]);
  KemtListInsert(run.lists[1], KemtTagNew(ImageWidthTag, KEMT_LONG, TAG_WRITE));

  kem::DriverEnv *env = kem::DriverEnvFromHandle(run.env);
  uint8_t layout = in.Byte();
  int fakes = 1 + layout % 3;
  bool tiffFirst = (layout & 0x10) != 0, withTiff = (layout & 0x20) != 0;
  auto addTiff = [&] {
    kem::DriverEntry *entry = nullptr;
    if (kem::DriverEnvAppend(env, &entry) == 0) KemIFSetup(&entry->driverId, &entry->fns);
  };
  if (withTiff && tiffFirst) addTiff();
  for (int d = 0; d < fakes; ++d) {
    kemtest::AddFake(env, d, kemtest::kRequiredSlots | (in.U32() & kemtest::kAllSlots));
    for (int slot = 0; slot < kemtest::kSlotCount; ++slot)
      kemtest::Fake(d).result[slot] = in.Byte() % 3 == 0 ? run.Answer() : 0;
  }
  if (withTiff && !tiffFirst) addTiff();

  for (int call = 0; call < kMaxCalls && !in.Done(); ++call) run.Step();

  // The host's part at the end: pages first, then handles, then the rest.
  for (KemImageFilePage page : run.pages) KemIFPageClose(page);
  for (KemImageFile file : run.files) KemIFFree(file);
  KemIFEnvFree(run.env);
  KemtListDestroy(run.lists[0]);
  KemtListDestroy(run.lists[1]);
  const int64_t heldAllocations = kem::testing::LiveAllocations() - allocations;
  const int64_t heldHandles = kem::testing::LiveHandles() - handles;
  if (!run.envFreed && (heldAllocations != 0 || heldHandles != 0)) {
    std::fprintf(stderr, "image-file fuzz: %lld allocations and %lld handles left behind\n",
                 static_cast<long long>(heldAllocations), static_cast<long long>(heldHandles));
    std::abort();
  }
}

std::vector<std::vector<uint8_t>> Seeds() {
  // Documents, layouts (fakes, TIFF first or last), then calls: a handle
  // made, its settings set, the document opened, pages opened, read and
  // closed, pages moved and deleted.
  const std::vector<uint8_t> tiffLast = {
      0, 0x21, 0, 0, 0, 0, /* all slots answer 0 */
      kNew, 0, kDocTags, 0, 0, kSetIOFns, 0, 1, kDocOpen, 0, kPageCount, 0,
      kPageOpen, 0, 0, 1, 0, kPageTags, 0, kPageRead, 0, 0, 16, kPageGetData, 0, 0, 0, 3, 4,
      kPageReset, 0, kPageClose, 0, kPageMove, 0, 1, 1, 3, kPageDelete, 0, 2, 2,
      kFormatQuery, 0xFF, 1, 0, kEnvQuery, 1, kDocClose, 0, kFree, 0};
  std::vector<std::vector<uint8_t>> seeds = {tiffLast};
  std::vector<uint8_t> tiffFirst = tiffLast;
  tiffFirst[1] = 0x32; // three fakes after the TIFF driver
  seeds.push_back(tiffFirst);
  // A fake that declines and one that accepts, pages on the fake.
  seeds.push_back({1, 0x01, 0xFF, 0xFF, 0x7F, 0x00, kAnswer, 0, 4, 2, kNew, 1, kDocOpen, 1,
                   kPageOpen, 1, 1, 1, 0, kPageRead, 1, 0xFF, 0x0F, kPageWrite, 1, 8, 0,
                   kPageTags, 1, kError, 1, kGetIOFns, 1, kPageClose, 1, kDocClose, 1});
  // Handles used after release.
  seeds.push_back({2, 0x20, 0, 0, 0, 0, kNew, 2, kFree, 2, kDocOpen, 2, kPageOpen, 2, 3, 1, 0,
                   kPageClose, 3, kPageRead, 3, 4, 0, kDocTags, 2, kEnvFree, 0xEE, kNew, 0,
                   kDocOpen, 0});
  return seeds;
}

} // namespace kemfuzz
