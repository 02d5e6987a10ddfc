#pragma once
// The common type of two operands: comparisons promote with prefer_date_time on, arithmetic,
// concatenation, LIKE and expression typing with it off.

#include "db/engine/field_types.h"

namespace vov {

// BaseFieldType::Unknown when the two types have no common type.
BaseFieldType PromoteBaseTypes(BaseFieldType t1, BaseFieldType t2, bool prefer_date_time);
AdvancedFieldType PromoteAdvancedTypes(AdvancedFieldType t1, AdvancedFieldType t2,
                                       bool prefer_date_time);

}  // namespace vov
