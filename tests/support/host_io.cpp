/*
 * Wraps the library's default file functions in a table whose slots count their calls and can fail
 * on demand. A test plans a failure for a slot; each Host function asks CountCall, directly or
 * through CountLogged, whether this call is the planned one, and then returns the planned result
 * or passes the call on. Reads, writes, seeks and flushes are also logged in order. Counts, plans,
 * log and recorded arguments share one static state, which carries over from test to test until
 * HostIoReset.
 */
#include "support/host_io.h"

#include "platform/file_functions.h"
#include "tiff/tiff_default_io.h"
#include "tiff/tiff_internal.h"

namespace kemtest {
namespace {

constexpr int kSlotCount = static_cast<int>(IoSlot::Count);

// A plan stays in place after it fires. Since counts only grow between resets, one without sticky
// cannot match a second time.
struct FailurePlan {
  int64_t atCall = 0; // absolute call number of the first failure; 0: none
  int32_t result = 0;
  bool sticky = false;
  bool shortRead = false; // Read only: half the bytes instead of result
};

struct HostIoState {
  int64_t calls[kSlotCount] = {};
  FailurePlan plans[kSlotCount] = {};
  HostIoOpenArgs lastOpen;
  HostIoOpenArgs lastCreate;
  std::vector<HostIoCall> log;
  bool planFired = false;
};

HostIoState &State() {
  static HostIoState state;
  return state;
}

// Counts a call of slot; true (with *result set) when the plan makes it fail.
bool CountCall(IoSlot slot, int32_t *result) {
  int index = static_cast<int>(slot);
  HostIoState &state = State();
  int64_t call = ++state.calls[index];
  const FailurePlan &plan = state.plans[index];
  if (plan.atCall == 0) return false;
  // With atCall 3, call 3 fails; calls 4, 5 and so on fail too only when sticky is set. On a false
  // return *result stays unset, so callers read it only after true.
  if (call != plan.atCall && !(plan.sticky && call > plan.atCall)) return false;
  *result = plan.result;
  state.planFired = true;
  return true;
}

// Counts and logs a Read, Write or Seek; true when the plan makes it fail.
bool CountLogged(IoSlot slot, int64_t value, int32_t *result) {
  bool planned = CountCall(slot, result);
  State().log.push_back({slot, value, planned});
  return planned;
}

void Record(HostIoOpenArgs *args, const char *name, uint32_t u1, uint32_t u2, uint32_t u3,
            uint32_t word) {
  args->name = name != nullptr ? name : "";
  args->u1 = u1;
  args->u2 = u2;
  args->u3 = u3;
  args->modeOrAttributes = word;
}

int32_t KEMAPI HostCreate(const char *name, uint32_t u1, uint32_t u2, uint32_t u3,
                          uint32_t attributes) {
  // Recorded before the plan is checked, so a test sees the arguments even of a create that is
  // made to fail.
  Record(&State().lastCreate, name, u1, u2, u3, attributes);
  int32_t result;
  if (CountCall(IoSlot::Create, &result)) return result;
  return kem::FileCreate(name, u1, u2, u3, attributes);
}

int32_t KEMAPI HostDelete(const char *name, uint32_t u) {
  int32_t result;
  if (CountCall(IoSlot::Delete, &result)) return result;
  return kem::FileDelete(name, u);
}

int32_t KEMAPI HostOpen(const char *name, uint32_t u1, uint32_t u2, uint32_t base,
                        uint32_t mode) {
  Record(&State().lastOpen, name, u1, u2, base, mode);
  int32_t result;
  if (CountCall(IoSlot::Open, &result)) return result;
  return kem::FileOpen(name, u1, u2, base, mode);
}

int32_t KEMAPI HostClose(int32_t file) {
  int32_t result;
  if (CountCall(IoSlot::Close, &result)) {
    kem::FileClose(file);
    return result;
  }
  return kem::FileClose(file);
}

int32_t KEMAPI HostWrite(int32_t file, const void *data, uint32_t length) {
  int32_t result;
  if (CountLogged(IoSlot::Write, length, &result)) return result;
  return kem::FileWrite(file, data, length);
}

int32_t KEMAPI HostRead(int32_t file, void *buffer, uint32_t length) {
  int32_t result;
  if (CountLogged(IoSlot::Read, length, &result)) {
    if (!State().plans[static_cast<int>(IoSlot::Read)].shortRead) return result;
    // Halving rounds down: 7 bytes asked for become 3, and 1 becomes 0. The log keeps the full
    // length.
    return kem::FileRead(file, buffer, length / 2);
  }
  return kem::FileRead(file, buffer, length);
}

int32_t KEMAPI HostSeek(int32_t file, int32_t offset, int32_t origin) {
  int32_t result;
  if (CountLogged(IoSlot::Seek, offset, &result)) return result;
  return kem::FileSeek(file, offset, origin);
}

int32_t KEMAPI HostFlush(int32_t file) {
  int32_t result;
  if (CountLogged(IoSlot::Flush, 0, &result)) return result;
  return kem::FileFlush(file);
}

} // namespace

IOFns HostIOFns() {
  IOFns fns{};
  fns.stamp = 2;
  fns.Create = HostCreate;
  fns.Delete = HostDelete;
  fns.Open = HostOpen;
  fns.Close = HostClose;
  fns.Write = HostWrite;
  fns.Read = HostRead;
  fns.Seek = HostSeek;
  fns.Flush = HostFlush;
  return fns;
}

void HostIoReset() { State() = HostIoState(); }

int64_t HostIoCalls(IoSlot slot) { return State().calls[static_cast<int>(slot)]; }

void HostIoFailCall(IoSlot slot, int64_t call, int32_t result, bool sticky) {
  int index = static_cast<int>(slot);
  FailurePlan &plan = State().plans[index];
  // Turns the relative number into an absolute one: after 3 calls, call 2 gives atCall 5. Zero or
  // a negative call removes the plan.
  plan.atCall = call > 0 ? State().calls[index] + call : 0;
  plan.result = result;
  plan.sticky = sticky;
  plan.shortRead = false;
}

void HostIoShortRead(int64_t call, bool sticky) {
  // HostIoFailCall clears shortRead, so the flag has to be set after it.
  HostIoFailCall(IoSlot::Read, call, 0, sticky);
  State().plans[static_cast<int>(IoSlot::Read)].shortRead = true;
}

const std::vector<HostIoCall> &HostIoLog() { return State().log; }
bool HostIoPlanFired() { return State().planFired; }

const HostIoOpenArgs &HostIoLastOpen() { return State().lastOpen; }
const HostIoOpenArgs &HostIoLastCreate() { return State().lastCreate; }

void UseIOFns(uint32_t docHandle, const IOFns &fns) { kem::TiffSetIOFns(docHandle, &fns); }

} // namespace kemtest
