#pragma once
// Storing an SQL value into a field of a table component's record being edited or inserted.

namespace vov {

class Variant;
namespace framework {
class Field;
}

// No value at all raises 30359 "Value is Null"; a null value clears the field; anything else is
// converted to the field's own type (integers of the field's width, dates and times, text or raw
// bytes for BLOB and memo fields), raising when it does not convert. The field's dataset must be
// one of the engine's datasets, in edit or insert state.
void AssignValueToField(const Variant* value, framework::Field& field);

}  // namespace vov
