#include "db/query/sql_assign_value.h"

#include "db/components/data_set.h"
#include "db/engine/variant.h"
#include "db/framework/field.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kValueIsNull = 30359;
constexpr int32_t kNotAnEngineField = 30360;

}  // namespace

void AssignValueToField(const Variant* value, framework::Field& field) {
  if (value == nullptr) throw Exception(kValueIsNull, "Value is Null");
  auto* data_set = dynamic_cast<DataSet*>(field.DataSetOf());
  if (data_set == nullptr || field.FieldNo() <= 0)
    throw Exception(kNotAnEngineField, "Field '%s' not found", {field.FieldName().toStdString()});
  // The engine's record form converts by the field's type, so a BLOB takes text or raw bytes
  // and an integer field its own width; a null value sets the field's null flag.
  data_set->SetFieldValue(*value, field.FieldNo() - 1, false);
}

}  // namespace vov
