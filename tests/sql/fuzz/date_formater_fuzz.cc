// Arbitrary format strings and texts through the date format engine: a result or the engine's
// exception, never a crash or a read past the text.

#include <cstdint>
#include <cstring>
#include <string>

#include "db/platform/exception.h"
#include "db/sql/date_formater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is "format" NUL "text" NUL 8 bytes of date-time.
  const char* p = reinterpret_cast<const char*>(data);
  const size_t format_end = strnlen(p, size);
  const std::string format(p, format_end);
  const size_t text_start = format_end < size ? format_end + 1 : size;
  const size_t text_end = text_start + strnlen(p + text_start, size - text_start);
  const std::string text(p + text_start, text_end - text_start);
  double when = 0;
  if (size - text_end > sizeof when) std::memcpy(&when, p + text_end + 1, sizeof when);
  try {
    vov::DateFormater f(format);
    (void)f.ToString(when);
    (void)f.GetDataType();
    (void)f.GetStringMaxSize();
    (void)f.DebugGetTotenList();
    (void)f.ToDate(text);
  } catch (const vov::Exception&) {
  }
  return 0;
}
