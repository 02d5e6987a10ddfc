// Converts arbitrary bytes between arbitrary base types, then does arithmetic on the result: every
// outcome is a value or the engine's exception, never a read beyond the given bytes.

#include <cstdint>
#include <vector>

#include "db/engine/value_convert.h"
#include "db/engine/variant.h"
#include "db/platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto from = static_cast<vov::BaseFieldType>(data[0] % vov::kBaseFieldTypeCount);
  const auto to = static_cast<vov::BaseFieldType>(data[1] % vov::kBaseFieldTypeCount);
  const uint8_t op = data[2];
  // The value's bytes in a buffer of exactly their size, so that any over-read is caught.
  const std::vector<uint8_t> value(data + 3, data + size);
  try {
    std::vector<uint8_t> out = vov::ConvertValueData(value.data(), static_cast<int64_t>(value.size()), from, to);
    vov::Variant a, b;
    a.SetData(out.data(), static_cast<int32_t>(out.size()), to, true);
    b.SetData(value.data(), static_cast<int32_t>(value.size()), from, true);
    switch (op % 5) {
      case 0: a.Add(b); break;
      case 1: a.Sub(b); break;
      case 2: a.Mul(b); break;
      case 3: a.Division(b); break;
      default: a.InvertValue(); break;
    }
    (void)a.Compare(b, op & 8, op & 16, op & 32);
    (void)a.AsAnsiString();
  } catch (const vov::Exception&) {
  }
  return 0;
}
