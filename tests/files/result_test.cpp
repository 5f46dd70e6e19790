/*
 * Checks how an outcome is carried: the table from errno to error kind, then the void result, then
 * the result that holds a value. The tests share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "result.h"

namespace {

using kv::TErrorKind;

// Every errno a file step meets has the kind its callers act on.
TEST(ErrnoKind, GivesTheKindCallersActOn) {
  const struct {
    int Errno;
    TErrorKind Kind;
  } cases[] = {
      {ENOENT, TErrorKind::NotFound}, {ENOTDIR, TErrorKind::NotFound}, {ENOSPC, TErrorKind::FullDisk},
      {EDQUOT, TErrorKind::FullDisk}, {EISDIR, TErrorKind::Refused},   {EACCES, TErrorKind::Io},
      {EPERM, TErrorKind::Io},        {EIO, TErrorKind::Io},           {EFBIG, TErrorKind::Io},
  };
  for (const auto& c : cases) {
    // The kind is what callers branch on and the message is what people read, so both are checked
    // for each errno.
    const kv::TError error = kv::ErrnoError(c.Errno);
    EXPECT_EQ(error.Kind, c.Kind) << std::strerror(c.Errno);
    EXPECT_EQ(error.Message, std::strerror(c.Errno));
  }
}

// The void form's older fields and its newer reading say the same.
TEST(Result, TheVoidFormsFieldsAndErrorAgree) {
  const kv::TResult<> worked;
  EXPECT_TRUE(worked);
  EXPECT_TRUE(worked.Ok);

  const kv::TResult<> failed = kv::TError{TErrorKind::FullDisk, "No space left on device"};
  EXPECT_FALSE(failed);
  EXPECT_FALSE(failed.Ok);
  EXPECT_EQ(failed.Message, "No space left on device");
  EXPECT_EQ(failed.Error().Kind, TErrorKind::FullDisk);

  // Fail with a message alone gives the kind Refused.
  const kv::TResult<> refused = kv::TResult<>::Fail("does not fit");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.Error().Kind, TErrorKind::Refused);
  EXPECT_EQ(refused.Error().Message, "does not fit");
}

TEST(Result, HoldsAValueOrAnError) {
  kv::TResult<std::string> value = std::string("cells");
  // An ASSERT, so that the test stops here and the reads below never run on a result that holds an
  // error.
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "cells");
  // The rvalue form may leave the result's string moved from, so the read through * has to come
  // first.
  EXPECT_EQ(std::move(value).Value(), "cells");

  const kv::TResult<std::string> error = kv::ErrnoError(ENOENT);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.Error().Kind, TErrorKind::NotFound);
}

}  // namespace
