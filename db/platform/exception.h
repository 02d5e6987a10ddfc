#pragma once
// The engine's exception and its printf-style message formatting.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vov {

// One argument of a message format: the engine formats integers, floating values and texts.
using FormatArg = std::variant<int64_t, uint64_t, double, std::string>;

// Formats `format` with `args` using the printf conversions d i u x X c s f g e % (with flags,
// width and precision). Returns false when the arguments do not fit the format: a missing or
// surplus argument, or a kind that the conversion cannot take.
bool FormatMessage(std::string_view format, const std::vector<FormatArg>& args, std::string* out);

// Convenience: the formatted text, or the format followed by " Arguments are invalid!".
std::string Format(std::string_view format, const std::vector<FormatArg>& args);

// The engine's exception: a five-digit code and its text.
class Exception : public std::runtime_error {
 public:
  // A finished text; the code appears zero-padded ("%.5d").
  Exception(int32_t native_error, std::string_view text);
  // A format and its arguments; the code appears space-padded ("%5d").
  Exception(int32_t native_error, std::string_view format, const std::vector<FormatArg>& args);

  int32_t NativeError() const { return native_error_; }
  // The text without the " - Native error: " suffix.
  const std::string& Text() const { return text_; }

 private:
  Exception(int32_t native_error, std::string text, const char* code_format);

  int32_t native_error_;
  std::string text_;
};

// The dataset-level error for engine failures: "Zevuzede Engine Error # <code> <text>".
class EngineError : public std::runtime_error {
 public:
  EngineError(int32_t error_code, std::string_view error_message);

  int32_t ErrorCode() const { return error_code_; }
  const std::string& ErrorMessage() const { return error_message_; }

 private:
  int32_t error_code_;
  std::string error_message_;
};

}  // namespace vov
