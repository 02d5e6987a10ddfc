#pragma once
// Comparison of two stored values: the order of every index.

#include <cstdint>

#include "db/engine/field_types.h"

namespace vov {

enum class CompareResult : uint8_t { Equal, Lower, Greater, LeftNull, RightNull, BothNull };

// value1/value2 point at data forms of type1/type2. compare_length limits texts to their first
// compare_length characters (a partial key; -1 = up to the terminating zero). BYTES and VARBYTES
// values have no terminator: compare_length is their byte count (the slot size) and -1 raises
// 30047. For CLOB values it is their byte count too. Floating values have a total order: NaN
// after every number and equal to NaN. Numbers of different types compare by their exact values.
// Makes no heap allocation for fixed-size values and for texts of the same width.
CompareResult CompareFieldValues(const uint8_t* value1, const uint8_t* value2, BaseFieldType type1,
                                 BaseFieldType type2, bool case_insensitive, int32_t compare_length,
                                 bool is_null1, bool is_null2);

// Characters of a text value up to its terminator (a partial key's compare length); -1 for a
// value of any other type.
int32_t CharacterCountOf(const uint8_t* value, BaseFieldType type);

// -1 for Lower and LeftNull, +1 for Greater and RightNull, 0 for Equal and BothNull.
int CompareFieldValuesSign(CompareResult r);

}  // namespace vov
