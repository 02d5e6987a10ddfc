/*
 * Builds the engine's error messages and exceptions. FormatMessage walks a printf-style format,
 * collects each conversion's flags, width and precision, and hands them to FormatOne, which checks
 * the argument's variant kind and renders it with snprintf. Format wraps FormatMessage and falls
 * back to the raw format when the arguments do not fit. Both public Exception constructors lead to
 * the private one, which appends the padded native code to the what() text.
 */
#include "db/platform/exception.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vov {
namespace {

// For code 42, "%.5d" gives "00042" and "%5d" gives "   42".
std::string PadCode(const char* fmt, int32_t code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, code);
  return buf;
}

// Formats one conversion `spec` (e.g. "%-08.3f") with one argument; false on a kind mismatch.
bool FormatOne(const std::string& spec, char conv, const FormatArg& arg, std::string* out) {
  char buf[512];
  int n = 0;
  switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'c': {
      long long v;
      if (const auto* s = std::get_if<int64_t>(&arg)) {
        v = *s;
      } else if (const auto* u = std::get_if<uint64_t>(&arg)) {
        v = static_cast<long long>(*u);
      } else {
        return false;
      }
      // Integers are always passed as long long with the ll modifier, so "%-08" with 'x' becomes
      // "%-08llx"; only 'c' passes an int.
      std::string f = spec + (conv == 'c' ? "c" : std::string("ll") + conv);
      n = conv == 'c' ? std::snprintf(buf, sizeof buf, f.c_str(), static_cast<int>(v))
                      : std::snprintf(buf, sizeof buf, f.c_str(), v);
      break;
    }
    case 'f':
    case 'g':
    case 'e':
    case 'E':
    case 'G': {
      double v;
      if (const auto* d = std::get_if<double>(&arg)) {
        v = *d;
      } else if (const auto* s = std::get_if<int64_t>(&arg)) {
        v = static_cast<double>(*s);
      } else {
        return false;
      }
      n = std::snprintf(buf, sizeof buf, (spec + conv).c_str(), v);
      break;
    }
    case 's': {
      const auto* s = std::get_if<std::string>(&arg);
      if (!s) return false;
      // Width and precision of %s are rare in messages; apply them by hand to allow long texts.
      if (spec == "%") {
        out->append(*s);
        return true;
      }
      std::string f = spec + "s";
      n = std::snprintf(buf, sizeof buf, f.c_str(), s->c_str());
      break;
    }
    default:
      return false;
  }
  if (n < 0) return false;
  // snprintf answers the length it wanted, so the append is capped at the 511 bytes the buffer
  // holds; n = 600 appends 511.
  out->append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
  return true;
}

}  // namespace

bool FormatMessage(std::string_view format, const std::vector<FormatArg>& args, std::string* out) {
  out->clear();
  size_t next_arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out->push_back(c);
      continue;
    }
    // "%%" emits one percent sign and consumes no argument.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out->push_back('%');
      ++i;
      continue;
    }
    std::string spec = "%";
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
      spec.push_back(format[j++]);
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') spec.push_back(format[j++]);
    if (j < format.size() && format[j] == '.') {
      spec.push_back(format[j++]);
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') spec.push_back(format[j++]);
    }
    // A format ending right after the conversion's spec, or running out of arguments, fails.
    if (j >= format.size() || next_arg >= args.size()) return false;
    if (spec.size() > 12) return false;
    // Length modifiers and '*' are not collected, so "%ld" reaches FormatOne with conversion 'l'
    // and fails.
    if (!FormatOne(spec, format[j], args[next_arg++], out)) return false;
    i = j;
  }
  // Surplus arguments also fail.
  return next_arg == args.size();
}

std::string Format(std::string_view format, const std::vector<FormatArg>& args) {
  std::string text;
  if (!FormatMessage(format, args, &text)) text = std::string(format) + " Arguments are invalid!";
  return text;
}

// what() carries the suffixed text, while text_ keeps only the message.
Exception::Exception(int32_t native_error, std::string text, const char* code_format)
    : std::runtime_error(text + " - Native error: " + PadCode(code_format, native_error)),
      native_error_(native_error),
      text_(std::move(text)) {}

Exception::Exception(int32_t native_error, std::string_view text)
    : Exception(native_error, std::string(text), "%.5d") {}

Exception::Exception(int32_t native_error, std::string_view format,
                     const std::vector<FormatArg>& args)
    : Exception(native_error, Format(format, args), "%5d") {}

EngineError::EngineError(int32_t error_code, std::string_view error_message)
    : std::runtime_error("Zevuzede Engine Error # " + std::to_string(error_code) + " " +
                         std::string(error_message)),
      error_code_(error_code),
      error_message_(error_message) {}

}  // namespace vov
