// The control entry of the fake client library (fake_curl.cpp), which the URL
// reply harness loads in place of libcurl: the script of the replies to come.
//
// Script: byte 0 = plan count - 1 (of 16 at most, modulo), then the plan bytes,
// then a 32-bit "lie" (little-endian) that misbehaving replies use, then the
// document the honest replies serve. Request n follows plan n modulo the
// count: its low four bits choose the reply (kReply...), its high four bits
// how the body is cut into pieces (0: one piece, else 2^(bits - 1) bytes).
#pragma once

#include <cstddef>
#include <cstdint>

enum FakeReply : uint8_t {
  kReplyHonest,        // 206 with the range asked for and the size; 416 past the end
  kReplyWhole,         // 200 with the whole document, whatever was asked
  kReplyWrongStart,    // 206 whose Content-Range starts at the lie
  kReplyShort,         // 206, the body cut to lie bytes
  kReplyLong,          // 206, lie % 64 bytes more than asked
  kReplyPastEnd,       // 416
  kReplyNotFound,      // 404
  kReplyTimeOut,       // half the body, then the transfer fails
  kReplyNoTotal,       // 206 with "bytes a-b/*"; a size request: no length
  kReplyLyingTotal,    // 206 whose size is the lie; a size request: the lie
  kReplyWholeCut,      // 200 with the document cut to lie bytes
  kReplyRedirected,    // a 301, then an honest 206 from another URL
  kReplyNoRange,       // 206 without Content-Range
  kReplyNoStatus,      // no status line (as ftp): the range, honestly
  kReplyLongHeaders,   // an honest 206 among header lines longer than any buffer
  kReplyServerError,   // 500
};

extern "C" void FakeCurlScript(const uint8_t *data, size_t size);
// Requests performed since the script was set.
extern "C" size_t FakeCurlRequests();
