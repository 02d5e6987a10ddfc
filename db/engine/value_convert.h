#pragma once
// Conversion of a value's data form between any two base types. A failure inside a conversion
// (unparsable text, a value out of the target's range) raises 30051; a pair without conversion
// raises 30052.

#include <cstdint>
#include <vector>

#include "db/engine/field_types.h"

namespace vov {

// size -1 means the source string is zero-terminated.
std::vector<uint8_t> ConvertValueData(const uint8_t* data, int64_t size, BaseFieldType from,
                                      BaseFieldType to);

// True when a conversion from `from` to `to` exists at all.
bool HasConversion(BaseFieldType from, BaseFieldType to);

// The fixed data-form size of a type, or 0 for strings and BLOBs.
int32_t FixedDataSize(BaseFieldType t);

}  // namespace vov
