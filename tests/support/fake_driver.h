// Drivers that live in the test process, for tests of the image-file
// interface: each of a few numbered fake drivers answers every slot with a
// result the test chooses, counts its calls, remembers the arguments of the
// latest one and logs (driver, slot) in call order. A table holds only the
// slots a mask names.
//
//   kemtest::FakeReset();
//   kemtest::Fake(0).result[kemtest::kSlotDocOpen] = ERR_WRONG_FORMAT; // declines
//   kemtest::AddFake(env, 0);                                         // every slot
//   kemtest::AddFake(env, 1, kemtest::kRequiredSlots);                // eight slots
//   ... KemIFDocOpen ...
//   EXPECT_EQ(kemtest::Fake(1).calls[kemtest::kSlotDocOpen], 1);
//
// The state is process-wide (tests are single-threaded).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "imagefile/driver_env.h"
#include "kemtiffn.h"

namespace kemtest {

// Slot numbers of the driver function table.
enum FakeSlot : int {
  kSlotNew,
  kSlotNewWithSettings,
  kSlotFree,
  kSlotError,
  kSlotDocOpen,
  kSlotDocClose,
  kSlotDocTags,
  kSlotDocPageCount,
  kSlotDocPageCheck,
  kSlotDocPageMove,
  kSlotDocPageDelete,
  kSlotPageOpen,
  kSlotPageReset,
  kSlotPageClose,
  kSlotPageTags,
  kSlotPageRead,
  kSlotPageWrite,
  kSlotPageGetData,
  kSlotGetName,
  kSlotSetIOFns,
  kSlotGetIOFns,
  kSlotGetFormatCount,
  kSlotGetFormat,
  kSlotCount
};

constexpr uint32_t SlotBit(int slot) { return 1u << slot; }
constexpr uint32_t kAllSlots = (1u << kSlotCount) - 1;
// NewWithSettings, Free, Error, DocOpen, DocClose, PageOpen, PageClose, GetName.
constexpr uint32_t kRequiredSlots =
    SlotBit(kSlotNewWithSettings) | SlotBit(kSlotFree) | SlotBit(kSlotError) |
    SlotBit(kSlotDocOpen) | SlotBit(kSlotDocClose) | SlotBit(kSlotPageOpen) |
    SlotBit(kSlotPageClose) | SlotBit(kSlotGetName);

constexpr int kFakeDrivers = 4;

struct FakeDriver {
  // What each slot answers; 0 unless a test says otherwise (for DocTags and
  // PageTags the list handle they return).
  int32_t result[kSlotCount] = {};
  int calls[kSlotCount] = {};
  // The handles NewWithSettings and PageOpen hand out.
  KemHandle documentMade = 0;
  KemHandle pageMade = 0;
  // The latest call's document or page handle and further integer arguments,
  // the settings list NewWithSettings received and the file functions
  // SetIOFns received.
  KemHandle lastHandle = 0;
  int64_t lastArgs[5] = {};
  KemtList lastSettings = 0;
  IOFns lastIoFns = {};
  // Whether the latest SetIOFns came right after this driver's NewWithSettings.
  bool ioFnsBeforeOpen = false;
};

// Zeroes every fake driver's results, counts and arguments and the log; the
// handles they hand out become 0x100 + 16 * driver (document) and
// 0x200 + 16 * driver (page), and GetIOFns fills in a table stamped with
// 0xF00 + driver.
void FakeReset();
FakeDriver &Fake(int driver);

// (driver, slot) of every call since the last reset.
const std::vector<std::pair<int, int>> &FakeLog();
// The log's entries of one slot, as the drivers called in order.
std::vector<int> FakeCallsOf(int slot);

// Driver number's table with the slots in mask filled.
DriverFns FakeFns(int driver, uint32_t mask = kAllSlots);
// Appends an in-process entry (driver id 1000 + driver) with that table.
kem::DriverEntry *AddFake(kem::DriverEnv *env, int driver, uint32_t mask = kAllSlots);

} // namespace kemtest
