// A host file-function table for tests of every layer. Each slot calls the
// library's default function and counts the call; a test can also make the
// n-th call of a slot return a chosen result instead.
//
//   kemtest::HostIoReset();                      // counts 0, no failures
//   IOFns fns = kemtest::HostIOFns();            // install it in a document
//   ... open a document, walk its pages ...
//   EXPECT_EQ(kemtest::HostIoCalls(kemtest::IoSlot::Seek), 3);
//   kemtest::HostIoFailCall(kemtest::IoSlot::Write, 2, ERR_WRITE); // 2nd write from now
//
// The state is process-wide (tests are single-threaded); call HostIoReset() at
// the start of each test that uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kemtiffn.h"

namespace kemtest {

enum class IoSlot { Create, Delete, Open, Close, Write, Read, Seek, Flush, Count };

// The table: stamp 2 and the eight counting slots (Flush last).
IOFns HostIOFns();

// Gives a TiffDoc the 32-bit table fns as a host does (the driver table's
// SetIOFns slot): the document's file then moves through fns.Seek.
void UseIOFns(uint32_t docHandle, const IOFns &fns);

// Zeroes every count, clears every planned failure and the recorded arguments.
void HostIoReset();

// Calls of slot since the last reset (failed ones included).
int64_t HostIoCalls(IoSlot slot);

// The callth call of slot from now on (1 = the next one) returns result
// without reaching the default function. With sticky, every later call
// returns it too. One plan per slot; a new one replaces the old.
// A planned Close still closes the file, so that a test leaks nothing, and
// then returns result.
void HostIoFailCall(IoSlot slot, int64_t call, int32_t result, bool sticky = false);

// The callth Read from now on (and with sticky every later one) reads only
// half the bytes asked for, and returns that count; it replaces the Read
// plan of HostIoFailCall.
void HostIoShortRead(int64_t call, bool sticky = false);

// Every Read, Write, Seek and Flush since the last reset, in order: the slot,
// the length asked for (Read, Write) or the offset (Seek), and whether a plan
// made the call fail or come back short.
struct HostIoCall {
  IoSlot slot;
  int64_t value;
  bool planned;
};
const std::vector<HostIoCall> &HostIoLog();
// Whether a planned failure or short read happened since the last reset.
bool HostIoPlanFired();

// The arguments of the latest Open or Create (name, u1, u2, u3, and the mode
// or attributes word), so that tests can check what a layer passes down.
struct HostIoOpenArgs {
  std::string name;
  uint32_t u1 = 0;
  uint32_t u2 = 0;
  uint32_t u3 = 0;
  uint32_t modeOrAttributes = 0;
};
const HostIoOpenArgs &HostIoLastOpen();
const HostIoOpenArgs &HostIoLastCreate();

} // namespace kemtest
