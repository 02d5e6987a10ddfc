// Converts arbitrary bytes between arbitrary base types, then does arithmetic on the result: every
// outcome is a value or the engine's exception, never a read beyond the given bytes. A date or
// time that becomes text reads back from that text as itself, to the second the text shows.

#include <cstdint>
#include <vector>

#include "db/engine/date_time.h"
#include "db/engine/value_convert.h"
#include "db/engine/variant.h"
#include "db/platform/exception.h"

namespace {

// The part of a date or time its text shows: the day, and the time to the second.
std::vector<int64_t> Shown(const std::vector<uint8_t>& data, vov::BaseFieldType type) {
  auto i32 = [&](size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(data[at]) | uint32_t{data[at + 1]} << 8 |
                                uint32_t{data[at + 2]} << 16 | uint32_t{data[at + 3]} << 24);
  };
  if (type == vov::BaseFieldType::Date) return {i32(0)};
  if (type == vov::BaseFieldType::Time) return {i32(0) / 1000};
  return {i32(0), i32(4) / 1000};
}

void CheckTextReadsBack(const std::vector<uint8_t>& value, vov::BaseFieldType from,
                        vov::BaseFieldType to, const std::vector<uint8_t>& text) {
  if (!vov::IsDateTimeBaseType(from) || !vov::IsStringBaseType(to)) return;
  if (text.empty() || text[0] == 0) return;  // the empty date: no text, no value
  std::vector<uint8_t> back;
  try {
    back = vov::ConvertValueData(text.data(), static_cast<int64_t>(text.size()), to, from);
  } catch (const vov::Exception&) {
    __builtin_trap();  // a text the engine made that it cannot read
  }
  if (Shown(back, from) != Shown(value, from)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto from = static_cast<vov::BaseFieldType>(data[0] % vov::kBaseFieldTypeCount);
  const auto to = static_cast<vov::BaseFieldType>(data[1] % vov::kBaseFieldTypeCount);
  const uint8_t op = data[2];
  // The value's bytes in a buffer of exactly their size, so that any over-read is caught.
  const std::vector<uint8_t> value(data + 3, data + size);
  try {
    std::vector<uint8_t> out =
        vov::ConvertValueData(value.data(), static_cast<int64_t>(value.size()), from, to);
    CheckTextReadsBack(value, from, to, out);
    vov::Variant a, b;
    a.SetData(out.data(), static_cast<int32_t>(out.size()), to, true);
    b.SetData(value.data(), static_cast<int32_t>(value.size()), from, true);
    switch (op % 5) {
      case 0:
        a.Add(b);
        break;
      case 1:
        a.Sub(b);
        break;
      case 2:
        a.Mul(b);
        break;
      case 3:
        a.Division(b);
        break;
      default:
        a.InvertValue();
        break;
    }
    (void)a.Compare(b, op & 8, op & 16, op & 32);
    (void)a.AsAnsiString();
  } catch (const vov::Exception&) {
  }
  return 0;
}
