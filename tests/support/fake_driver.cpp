/*
 * Implements a few in-process drivers whose slots do little but record their calls and return the
 * results a test has set. Slots<N> fixes the driver number at compile time, and its functions go
 * through Note and Args, which write to gFakes[N] and the shared gLog. A test calls FakeReset
 * first, sets results through Fake, installs tables with AddFake or FakeFns, and afterwards reads
 * the counters and the log. Nothing locks this state, so calls must come from one thread.
 */
#include "support/fake_driver.h"

#include <cstdlib>
#include <cstring>

namespace kemtest {
namespace {

FakeDriver gFakes[kFakeDrivers];
std::vector<std::pair<int, int>> gLog;

// Counts the call, logs it and remembers its first handle; the slot's result.
int32_t Note(int driver, int slot, KemHandle handle) {
  FakeDriver &fake = gFakes[driver];
  ++fake.calls[slot];
  fake.lastHandle = handle;
  gLog.emplace_back(driver, slot);
  return fake.result[slot];
}

// Writes from lastArgs[0] on without a bounds check, so a call may pass at most the five values
// the array holds. Elements past the end of a shorter list keep what an earlier call left there.
void Args(int driver, std::initializer_list<int64_t> values) {
  int64_t *out = gFakes[driver].lastArgs;
  for (int64_t value : values) *out++ = value;
}

// Every slot of fake driver N: the driver number is part of the function, as
// a real driver's slots carry no context either.
template <int N>
struct Slots {
  // Unlike NewWithSettings, this hands out the document whatever result the slot is set to return.
  static int32_t KEMAPI New(KemHandle *doc) {
    *doc = gFakes[N].documentMade;
    return Note(N, kSlotNew, 0);
  }
  static int32_t KEMAPI NewWithSettings(KemHandle *doc, KemtList settings) {
    gFakes[N].lastSettings = settings;
    int32_t result = Note(N, kSlotNewWithSettings, 0);
    // A failing driver writes nothing, as a well-behaved one should.
    if (result == 0) *doc = gFakes[N].documentMade;
    return result;
  }
  static int32_t KEMAPI Free(KemHandle doc) { return Note(N, kSlotFree, doc); }
  static int32_t KEMAPI Error(KemHandle doc) { return Note(N, kSlotError, doc); }
  static int32_t KEMAPI DocOpen(KemHandle doc) { return Note(N, kSlotDocOpen, doc); }
  static int32_t KEMAPI DocClose(KemHandle doc) { return Note(N, kSlotDocClose, doc); }
  static KemtList KEMAPI DocTags(KemHandle doc) { return KemtList(Note(N, kSlotDocTags, doc)); }
  static int32_t KEMAPI DocPageCount(KemHandle doc) { return Note(N, kSlotDocPageCount, doc); }
  static int32_t KEMAPI DocPageCheck(KemHandle doc, int32_t page, int32_t *endFlag) {
    // The second value records only whether the caller passed an endFlag pointer: 1 if so, 0 for
    // null.
    Args(N, {page, endFlag == nullptr ? 0 : 1});
    if (endFlag != nullptr) *endFlag = 1;
    return Note(N, kSlotDocPageCheck, doc);
  }
  static int32_t KEMAPI DocPageMove(KemHandle doc, int32_t first, int32_t last, int32_t to) {
    Args(N, {first, last, to});
    return Note(N, kSlotDocPageMove, doc);
  }
  static int32_t KEMAPI DocPageDelete(KemHandle doc, int32_t first, int32_t last) {
    Args(N, {first, last});
    return Note(N, kSlotDocPageDelete, doc);
  }
  static int32_t KEMAPI PageOpen(KemHandle doc, KemHandle *page, int32_t index, uint32_t mode) {
    Args(N, {index, mode});
    int32_t result = Note(N, kSlotPageOpen, doc);
    if (result == 0) *page = gFakes[N].pageMade;
    return result;
  }
  static int32_t KEMAPI PageReset(KemHandle page) { return Note(N, kSlotPageReset, page); }
  static int32_t KEMAPI PageClose(KemHandle page) { return Note(N, kSlotPageClose, page); }
  static KemtList KEMAPI PageTags(KemHandle page) { return KemtList(Note(N, kSlotPageTags, page)); }
  static int32_t KEMAPI PageRead(KemHandle page, void *buffer, int32_t length) {
    Args(N, {reinterpret_cast<intptr_t>(buffer), length});
    return Note(N, kSlotPageRead, page);
  }
  static int32_t KEMAPI PageWrite(KemHandle page, const void *buffer, int32_t length) {
    Args(N, {reinterpret_cast<intptr_t>(buffer), length});
    return Note(N, kSlotPageWrite, page);
  }
  static int32_t KEMAPI PageGetData(KemHandle page, KemtTag tag, uint32_t first, uint32_t type,
                                    uint32_t count, void *buffer) {
    Args(N, {tag, first, type, count, reinterpret_cast<intptr_t>(buffer)});
    return Note(N, kSlotPageGetData, page);
  }
  static int32_t KEMAPI GetName(char *buffer) {
    // Two zero bytes are written, so a buffer that is not null must have room for at least two.
    if (buffer != nullptr) buffer[0] = buffer[1] = '\0';
    return Note(N, kSlotGetName, 0);
  }
  static int32_t KEMAPI SetIOFns(KemHandle doc, const IOFns *fns) {
    gFakes[N].lastIoFns = *fns;
    // Must be worked out before Note, which appends this very call to gLog and would make it the
    // last entry. A call to any fake driver between NewWithSettings and SetIOFns makes the flag
    // false.
    gFakes[N].ioFnsBeforeOpen =
        !gLog.empty() && gLog.back() == std::pair<int, int>(N, kSlotNewWithSettings);
    return Note(N, kSlotSetIOFns, doc);
  }
  static int32_t KEMAPI GetIOFns(KemHandle doc, IOFns *fns) {
    *fns = IOFns{};
    fns->stamp = 0xF00u + N;
    return Note(N, kSlotGetIOFns, doc);
  }
  static int32_t KEMAPI GetFormatCount(const FormatSelector *, uint32_t query, int16_t *count) {
    Args(N, {query});
    if (count != nullptr) *count = 0;
    return Note(N, kSlotGetFormatCount, 0);
  }
  static int32_t KEMAPI GetFormat(const FormatSelector *, uint32_t query, int32_t index,
                                  char *, uint32_t *value) {
    Args(N, {query, index});
    if (value != nullptr) *value = 0;
    return Note(N, kSlotGetFormat, 0);
  }

  static DriverFns Table() {
    // The initializer is positional, so this order must follow DriverFns and FakeSlot alike. Free,
    // Error, DocOpen and DocClose share one signature; the compiler would accept them swapped.
    return DriverFns{New,      NewWithSettings, Free,         Error,         DocOpen,
                     DocClose, DocTags,         DocPageCount, DocPageCheck,  DocPageMove,
                     DocPageDelete, PageOpen,   PageReset,    PageClose,     PageTags,
                     PageRead, PageWrite,       PageGetData,  GetName,       SetIOFns,
                     GetIOFns, GetFormatCount,  GetFormat};
  }
};

DriverFns FullTable(int driver) {
  // Turns the run-time number into a template argument, which needs a case per driver; any other
  // number aborts the test process.
  switch (driver) {
    case 0: return Slots<0>::Table();
    case 1: return Slots<1>::Table();
    case 2: return Slots<2>::Table();
    case 3: return Slots<3>::Table();
  }
  std::abort();
}

static_assert(kFakeDrivers == 4, "FullTable names every fake driver");
// FakeFns relies on this: with padding or another member in the table, slot number times pointer
// size would miss the slot.
static_assert(sizeof(DriverFns) == kSlotCount * sizeof(void (*)()), "23 slots, nothing else");

} // namespace

void FakeReset() {
  for (int i = 0; i < kFakeDrivers; ++i) {
    // Assigned in place, so references obtained from Fake stay valid over a reset. Driver 3 gets
    // document 0x130 and page 0x230; before the first reset both handles are 0.
    gFakes[i] = FakeDriver{};
    gFakes[i].documentMade = KemHandle(0x100 + 16 * i);
    gFakes[i].pageMade = KemHandle(0x200 + 16 * i);
  }
  gLog.clear();
}

FakeDriver &Fake(int driver) { return gFakes[driver]; }

const std::vector<std::pair<int, int>> &FakeLog() { return gLog; }

std::vector<int> FakeCallsOf(int slot) {
  std::vector<int> drivers;
  // A driver called twice on the slot appears twice.
  for (const auto &[driver, called] : gLog)
    if (called == slot) drivers.push_back(driver);
  return drivers;
}

DriverFns FakeFns(int driver, uint32_t mask) {
  DriverFns full = FullTable(driver);
  DriverFns chosen{};
  // The table is 23 slot pointers in a row: copy the chosen ones' bytes.
  constexpr size_t kSlotSize = sizeof(void (*)());
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // Slots left out stay null from the value-initialized table. Mask 5 has bits 0 and 2 set and
    // so fills New and Free only.
    if ((mask & SlotBit(slot)) == 0) continue;
    std::memcpy(reinterpret_cast<char *>(&chosen) + slot * kSlotSize,
                reinterpret_cast<const char *>(&full) + slot * kSlotSize, kSlotSize);
  }
  return chosen;
}

kem::DriverEntry *AddFake(kem::DriverEnv *env, int driver, uint32_t mask) {
  kem::DriverEntry *entry = nullptr;
  // On failure the entry is not touched and the caller gets null, so tests should check the result
  // before using it.
  if (kem::DriverEnvAppend(env, &entry) != 0) return nullptr;
  entry->driverId = 1000u + uint32_t(driver);
  entry->fns = FakeFns(driver, mask);
  return entry;
}

} // namespace kemtest
