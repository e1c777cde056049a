// OvException: codes, messages in storage of their own, composed messages.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "shared/ovexception.h"
#include "tests/shared/forgedstring.h"

namespace {

TEST(OvException, CodesAndMessages) {
  const OvString text("Failed to do cholmod_solve, cmX = nullptr");
  // Built from a message alone, the code defaults to 256.
  const OvException byMessage(text);
  EXPECT_EQ(byMessage.code, 256);
  EXPECT_STREQ(byMessage.what(), "Failed to do cholmod_solve, cmX = nullptr");

  const OvException byCode(-7, text);
  EXPECT_EQ(byCode.code, -7);
  EXPECT_STREQ(byCode.what(), text.data);
  // The texts are equal but the pointers differ: the message is copied into storage of its own, so
  // the exception does not depend on how long text lives.
  EXPECT_NE(byCode.what(), text.data);  // a copy of its own
}

TEST(OvException, EmptyMessageGivesEmptyText) {
  // A default record, an empty text and a null pointer all count as empty. what() must still
  // return a non-null "", and so must a copy of the exception.
  const OvString empties[] = {OvString(), OvString(""), OvString(nullptr)};
  for (const OvString& empty : empties) {
    const OvException e(256, empty);
    ASSERT_NE(e.what(), nullptr);
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(OvException(e).what()[0], '\0');
  }
}

TEST(OvException, CopyHasItsOwnStorage) {
  const char* const original = "orvane::Matrix::changeSize resizing of this object is not allowed";
  // The source is on the heap so that it can be deleted while the copy lives; any storage shared
  // between them would then be read after being freed.
  auto* source = new OvException(42, OvString(original));
  const OvException copy(*source);
  EXPECT_EQ(copy.code, 42);
  EXPECT_STREQ(copy.what(), original);
  EXPECT_NE(copy.message.data, source->message.data);
  delete source;  // the copy outlives its source
  EXPECT_STREQ(copy.what(), original);
}

TEST(OvException, ComposedMessagesJoinNameAndReason) {
  struct Case {
    const char* name;
    const char* reason;
    const char* message;
  };
  const Case cases[] = {
      {"orvane::Matrix::changeSize ", "resizing of this object is not allowed",
       "orvane::Matrix::changeSize resizing of this object is not allowed"},
      {"orvane::Quaternion::toHelical ", "non-finite input",
       "orvane::Quaternion::toHelical non-finite input"},
      {"orvane::Matrix::setInverseOf3x3 ", "matrix is singular",
       "orvane::Matrix::setInverseOf3x3 matrix is singular"},
      {"Name ", "", "Name "},
      {"", "reason only", "reason only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      // throwOvException joins name and reason with nothing between them, so the blank comes from
      // the name; "Name " and "" give "Name ".
      throwOvException(c.name, c.reason);
      FAIL() << "nothing thrown";
    } catch (const OvException& e) {
      EXPECT_EQ(e.code, 256);
      EXPECT_STREQ(e.what(), c.message);
      // message.size counts the terminating zero: "reason only" has 11 characters and size 12.
      EXPECT_EQ(std::strlen(e.what()), e.message.size - 1);
    }
  }
}

TEST(OvException, CaughtAsStandardException) {
  try {
    throwOvException("orvane::Matrix::setTransposeSelf ", "resizing of this object is not allowed");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "orvane::Matrix::setTransposeSelf resizing of this object is not allowed");
    // The object caught as std::exception is the OvException itself, not a sliced copy.
    ASSERT_NE(dynamic_cast<const OvException*>(&e), nullptr);
    return;
  }
  FAIL() << "not caught as std::exception";
}

TEST(OvException, UncopyableMessageThrowsBadAlloc) {
  const ForgedHugeString huge;
  EXPECT_THROW(OvException(256, huge.get()), std::bad_alloc);
  // The forged record claims 2^62 characters, so both constructors fail to copy it and throw
  // std::bad_alloc.
  EXPECT_THROW(OvException{huge.get()}, std::bad_alloc);

  // An exception whose message cannot be copied: copying the exception fails.
  OvException built(256, OvString("x"));
  char* const own = built.message.data;
  const std::size_t ownSize = built.message.size;
  // Borrows the forged pointer and size to make the copy constructor fail. They are put back
  // afterwards, so that built's destructor frees its own storage and not the forged one.
  built.message.data = huge.get().data;
  built.message.size = huge.get().size;
  EXPECT_THROW(OvException{built}, std::bad_alloc);
  built.message.data = own;
  built.message.size = ownSize;
  EXPECT_STREQ(built.what(), "x");
}

}  // namespace
