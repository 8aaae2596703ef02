/*
 * Checks the table that turns errno values into library statuses, both for a number passed in and
 * for the one held in errno.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_functions.h"

namespace {

TEST(FileErrorStatus, ErrnoTable) {
  struct Case {
    int errorNumber;
    int32_t status;
  };
  // No mapped row expects this status, so a row that gives it has really gone through the
  // fallback.
  constexpr int32_t kFallback = ERR_READ;
  const Case cases[] = {
      {EINVAL, ERR_OUT_OF_RANGE},  {ENOSYS, ERR_OUT_OF_RANGE},   {EOPNOTSUPP, ERR_OUT_OF_RANGE},
      {ENOENT, ERR_NOT_FOUND},     {ENOTDIR, ERR_NOT_FOUND},     {EMFILE, ERR_FILE_SYSTEM},
      {ENFILE, ERR_FILE_SYSTEM},   {ENOMEM, ERR_FILE_SYSTEM},    {EPIPE, ERR_FILE_SYSTEM},
      {ENAMETOOLONG, ERR_FILE_SYSTEM}, {EACCES, ERR_ACCESS},     {EPERM, ERR_ACCESS},
      {EBADF, ERR_BAD_HANDLE},     {EDEADLK, ERR_LOCKED},        {ENOLCK, ERR_SHARING},
      // No twin in the table: the fallback.
      {EEXIST, kFallback},         {ENOSPC, kFallback},          {EIO, kFallback},
      {EISDIR, kFallback},         {EROFS, kFallback},           {EINTR, kFallback},
      {EBUSY, kFallback},          {12345, kFallback},
      // A failure without an error number is still a failure.
      {0, kFallback},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(kem::ErrnoStatus(c.errorNumber, kFallback), c.status) << "errno " << c.errorNumber;
    // Set right before the call that reads it, since the calls and checks before may change errno.
    errno = c.errorNumber;
    EXPECT_EQ(kem::FileErrorStatus(kFallback), c.status) << "errno " << c.errorNumber;
  }
}

} // namespace
