// Feeds byte strings to KemtFromStr the way a host that trusts a stored
// string would: the string carries no length, so the input lies at the start
// of a buffer of the most bytes one byte string can describe (the rest zero).
// A string that reads is written again with KemtToStr and printed with
// KemtPrint; then:
//  - a failed read leaves no object, no length and nothing allocated, and
//    fails with ERR_FILE_SYSTEM (malformed) or ERR_NO_MEMORY only;
//  - the writer takes back what the reader built (unless the string nearly
//    fills the 65535 bytes: the writer's space tests keep a few bytes spare);
//  - that written string reads again from a buffer of exactly its length,
//    consuming all of it, and writes again to the very same bytes;
//  - every printed line ends with its newline;
//  - releasing the object leaves no allocation and no handle behind;
//  - the same read with one of its allocations failing either succeeds or
//    fails with ERR_NO_MEMORY, leaving nothing behind.
#include "byte_string_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kemtiffn.h"
#include "platform/handle_table.h"
#include "platform/memory.h"

namespace kemfuzz {
namespace {

constexpr size_t kLimit = 0xFFFF;
// Bytes the writer's space tests may ask for beyond what it writes: 18 for
// a numeric tag body, one element more than it writes, 3 for a nested object.
constexpr size_t kWriterSlack = 32;

[[noreturn]] void Fail(const char *what, int32_t status) {
  std::fprintf(stderr, "byte-string fuzz: %s (status %d)\n", what, status);
  std::abort();
}

// What the library holds at a moment: allocations and live handles.
class Holdings {
 public:
  Holdings()
      : allocations_(kem::testing::LiveAllocations()), handles_(kem::testing::LiveHandles()) {}
  void ExpectSame(const char *when) const {
    const int64_t allocations = kem::testing::LiveAllocations() - allocations_;
    const int64_t handles = kem::testing::LiveHandles() - handles_;
    if (allocations == 0 && handles == 0) return;
    std::fprintf(stderr, "byte-string fuzz: %s: %lld allocations, %lld handles\n", when,
                 static_cast<long long>(allocations), static_cast<long long>(handles));
    std::abort();
  }
  int64_t AllocationsSince() const { return kem::testing::LiveAllocations() - allocations_; }

 private:
  int64_t allocations_;
  int64_t handles_;
};

struct PrintTally {
  size_t lines = 0;
};

void KEMAPI CountLine(const char *line, void *context) {
  size_t length = std::strlen(line);
  if (length == 0 || line[length - 1] != '\n') Fail("a printed line without its newline", 0);
  ++static_cast<PrintTally *>(context)->lines;
}

// The object as a byte string, or the writer's status with out empty.
int32_t Write(KemtObject object, std::vector<uint8_t> &out) {
  out.assign(kLimit, 0);
  uint16_t length = 0;
  int32_t status = KemtToStr(object, out.data(), uint16_t(kLimit), &length);
  out.resize(status == 0 ? length : 0);
  return status;
}

// A string the library wrote is complete: read from a buffer of exactly its
// length (so that ASan sees any byte read past it), it is consumed whole and
// writes back the same.
void ReadBack(const std::vector<uint8_t> &written) {
  std::vector<uint8_t> exact(written);
  KemtObject again = 0;
  uint16_t consumed = 0;
  int32_t status = KemtFromStr(exact.data(), &again, &consumed);
  if (status != 0) Fail("a string the library wrote does not read", status);
  if (consumed != written.size()) Fail("a string the library wrote is not consumed whole", consumed);
  std::vector<uint8_t> rewritten;
  status = Write(again, rewritten);
  if (status != 0) Fail("a string read back does not write", status);
  if (rewritten != written) Fail("a string read back writes other bytes", 0);
  KemtTagOrListFree(again);
}

void Print(KemtObject object) {
  PrintTally tally;
  KemtSetPrintSink(CountLine, &tally);
  int32_t status = KemtPrint(object, 0);
  KemtSetPrintSink(nullptr, nullptr);
  if (status != 0) Fail("print failed", status);
  if (tally.lines == 0) Fail("an object printed no line", 0);
}

uint64_t Hash(const uint8_t *data, size_t size) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

void ReadWithAFailingAllocation(const std::vector<uint8_t> &string, int64_t successes) {
  Holdings before;
  KemtObject object = 0;
  uint16_t consumed = 0;
  kem::testing::FailAllocationsAfter(successes);
  int32_t status = KemtFromStr(string.data(), &object, &consumed);
  kem::testing::AllocationFailuresOff();
  if (status == 0) {
    KemtTagOrListFree(object);
  } else {
    if (status != ERR_NO_MEMORY) Fail("a failing allocation gave another status", status);
    if (object != 0 || consumed != 0) Fail("a read without memory left an object or a length", status);
  }
  before.ExpectSame("a read without memory left something behind");
}

} // namespace

void RunByteStringFuzz(const uint8_t *data, size_t size) {
  std::vector<uint8_t> string(kLimit, 0);
  if (size != 0) std::memcpy(string.data(), data, size < kLimit ? size : kLimit);

  Holdings before;
  KemtObject object = 0;
  uint16_t consumed = 0;
  int32_t status = KemtFromStr(string.data(), &object, &consumed);
  if (status != 0) {
    if (object != 0 || consumed != 0) Fail("a failed read left an object or a length", status);
    if (status != ERR_FILE_SYSTEM && status != ERR_NO_MEMORY) Fail("a read failed oddly", status);
    before.ExpectSame("a failed read left something behind");
    return;
  }
  if (KemtGetId(object) < 0) Fail("the read object is neither tag nor list", status);
  if (consumed == 0) Fail("a read consumed nothing", 0);
  const int64_t allocations = before.AllocationsSince();

  std::vector<uint8_t> written;
  status = Write(object, written);
  if (status == 0) {
    if (written.size() > consumed) Fail("the string written is longer than the string read", 0);
    ReadBack(written);
  } else if (status != ERR_BUFFER_TOO_SMALL || consumed + kWriterSlack < kLimit) {
    Fail("the writer refused what the reader built", status);
  }
  Print(object);
  if (KemtTagOrListFree(object) != 0) Fail("the read object was not released", 0);
  before.ExpectSame("releasing the read object left something behind");

  if (allocations > 0) ReadWithAFailingAllocation(string, int64_t(Hash(data, size) % uint64_t(allocations)));
}

} // namespace kemfuzz
