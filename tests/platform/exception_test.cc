/*
 * Checks the message Exception builds: the text, then " - Native error: " and a five-character
 * code. The code is zero-padded when the text comes finished and blank-padded when it is formatted
 * from arguments. When the arguments do not fit the format, the format is kept and " Arguments are
 * invalid!" is appended. Format on its own and EngineError's prefixed message are checked too.
 */
#include "db/platform/exception.h"

#include <gtest/gtest.h>

namespace vov {
namespace {

TEST(ExceptionTest, FinishedTextPadsCodeWithZeros) {
  Exception e(42, "Cannot allocate 0 bytes");
  EXPECT_EQ(e.NativeError(), 42);
  EXPECT_STREQ(e.what(), "Cannot allocate 0 bytes - Native error: 00042");
}

TEST(ExceptionTest, FormattedTextPadsCodeWithBlanks) {
  Exception e(30004, "Memory limit exceeded (Limit = %d bytes)", {int64_t{1024}});
  EXPECT_STREQ(e.what(), "Memory limit exceeded (Limit = 1024 bytes) - Native error: 30004");
  Exception small(7, "x %s", {std::string("y")});
  EXPECT_STREQ(small.what(), "x y - Native error:     7");
}

TEST(ExceptionTest, ArgumentsThatDoNotFitKeepTheFormat) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
  };
  const Case cases[] = {
      {"a %d b", {}},                               // missing
      {"a %d b", {int64_t{1}, int64_t{2}}},         // surplus
      {"a %d b", {std::string("text")}},            // kind
      {"a %s b", {int64_t{3}}},                     // kind
      {"a %q b", {int64_t{3}}},                     // unknown conversion
  };
  for (const auto& c : cases) {
    Exception e(10001, c.format, c.args);
    EXPECT_EQ(e.Text(), std::string(c.format) + " Arguments are invalid!") << c.format;
  }
}

TEST(ExceptionTest, FormatConversions) {
  EXPECT_EQ(Format("%5d|%-3d|%.2f|%x|%%|%s", {int64_t{42}, int64_t{7}, 1.005, int64_t{255},
                                              std::string("ok")}),
            "   42|7  |1.00|ff|%|ok");
  // A 2000-character argument comes out whole, so the output is not cut at some fixed length.
  EXPECT_EQ(Format("%s", {std::string(2000, 'a')}).size(), 2000u);
}

TEST(EngineErrorTest, Message) {
  EngineError e(8708, "Record not found");
  EXPECT_STREQ(e.what(), "Zevuzede Engine Error # 8708 Record not found");
  EXPECT_EQ(e.ErrorCode(), 8708);
}

}  // namespace
}  // namespace vov
