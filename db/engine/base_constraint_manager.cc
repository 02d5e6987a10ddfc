/*
 * Checks a record buffer against a table's constraints in list order, then against the extra
 * checks. Each constraint finds its field through the table's field definitions by object id.
 * Primary and unique keys ask the table whether an index would get a duplicate. Check constraints
 * compare the stored field bytes with a min and max bound cast to the field's type. The first
 * violation either throws an Exception with that constraint's code or makes the call return false.
 */
#include "db/engine/base_constraint_manager.h"

#include "db/engine/compare.h"
#include "db/engine/field_def.h"
#include "db/engine/field_types.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_errors.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

const FieldDef* FieldByObjectId(const FieldDefs& fields, int32_t object_id, int32_t* field_no) {
  *field_no = fields.GetDefNumberByObjectId(object_id);
  // A negative number means the object id is not among the fields. The caller then gets null, and
  // field_no keeps the negative value.
  return *field_no < 0 ? nullptr : fields.Field(*field_no);
}

// Compares a stored field value with a bound: -1, 0 or +1 as the value is below, at or above.
int CompareWithBound(const FieldDef& field, const uint8_t* slot, const Variant& bound) {
  Variant cast(bound);
  // The bound is converted to the field's own base type so that both sides are compared as one
  // type.
  cast.Cast(field.BaseType());
  const BaseFieldType type = field.BaseType();
  // String and wide-string types are compared with a length of -1; every other type uses its fixed
  // memory size.
  const int32_t length =
      IsStringBaseType(type) || IsWideStringBaseType(type) ? -1 : field.MemoryDataSize();
  // The buffer holds the field's size plus two zero bytes, so the copied bound always has zeros
  // after it.
  std::vector<uint8_t> bound_bytes(static_cast<size_t>(field.MemoryDataSize()) + 2, 0);
  cast.CopyDataToAddress(bound_bytes.data(), field.MemoryDataSize());
  // Reduces the raw comparison result to its sign, which the min and max tests below rely on.
  return CompareFieldValuesSign(
      CompareFieldValues(slot, bound_bytes.data(), type, type, false, length, false, false));
}

}  // namespace

void BaseConstraintManager::LoadMetadata(MetaReader& reader) {
  constraint_defs_.LoadFromStream(reader);
}

void BaseConstraintManager::SaveMetadata(MetaWriter& writer) const {
  constraint_defs_.SaveToStream(writer);
}

bool BaseConstraintManager::CheckConstraints(int32_t session_id, const uint8_t* new_record,
                                             const uint8_t* old_record, bool to_insert,
                                             bool raise_exception) {
  const FieldDefs& fields = table_.ConstraintFieldDefs();
  // Without raise_exception it returns false, and each caller returns that from CheckConstraints
  // at once. With it, the call never returns. Empty args choose the Exception overload that takes
  // no format arguments.
  auto violated = [&](int32_t code, std::string_view format, const std::vector<FormatArg>& args) {
    if (!raise_exception) return false;
    if (args.empty()) throw Exception(code, format);
    throw Exception(code, format, args);
  };
  for (int i = 0; i < constraint_defs_.DefCount(); ++i) {
    const ConstraintDef& c = *constraint_defs_.Constraint(i);
    switch (c.Type()) {
      case ConstraintType::PK:
      case ConstraintType::Unique: {
        const auto& u = static_cast<const ConstraintDefUnique&>(c);
        const bool primary = c.Type() == ConstraintType::PK;
        // A primary key is rejected as null only when every column is null; one non-null column is
        // enough. An empty column list never fails this test. The field names are joined for the
        // message, e.g. "ID,CODE".
        if (primary) {
          bool all_null = true;
          std::string names;
          for (const ConstraintColumn& col : u.columns) {
            int32_t no = -1;
            if (!FieldByObjectId(fields, col.column_object_id, &no))
              return violated(err::kPkFieldNotFoundCheck, "Field #%d not found",
                              {static_cast<int64_t>(col.column_object_id)});
            if (!IsFieldNull(no, new_record)) all_null = false;
            if (!names.empty()) names += ",";
            names += fields.Field(no)->Name();
          }
          if (all_null && !u.columns.empty())
            return violated(err::kPkNull,
                            "Constraint '%s' violated. Value in field '%s' cannot be null",
                            {c.Name(), names});
        }
        // Both primary and unique keys ask the table about their index. The old record and
        // to_insert are passed so that an update can be told apart from an insert.
        if (table_.IsUniqueConstraintFailed(session_id, u.index_object_id, new_record, old_record,
                                            to_insert)) {
          if (primary)
            return violated(err::kPrimaryKeyDuplicate,
                            "Primary Key constraint '%s' violated. Duplicate found.", {c.Name()});
          return violated(err::kUniqueDuplicate,
                          "Constraint unique '%s' violated. Duplicate found.", {c.Name()});
        }
        break;
      }
      case ConstraintType::NotNull: {
        const auto& n = static_cast<const ConstraintDefNotNull&>(c);
        int32_t no = -1;
        const FieldDef* f = FieldByObjectId(fields, n.column_object_id, &no);
        if (!f)
          return violated(err::kNotNullFieldNotFound, "Field #%d not found",
                          {static_cast<int64_t>(n.column_object_id)});
        if (IsFieldNull(no, new_record))
          return violated(err::kNotNullViolated,
                          "Constraint '%s' violated. Value in field '%s' cannot be null",
                          {c.Name(), f->Name()});
        break;
      }
      case ConstraintType::Check: {
        const auto& k = static_cast<const ConstraintDefCheck&>(c);
        int32_t no = -1;
        const FieldDef* f = FieldByObjectId(fields, k.column_object_id, &no);
        if (!f)
          return violated(err::kCheckFieldNotFound, "Field #%d not found",
                          {static_cast<int64_t>(k.column_object_id)});
        // A null value passes a check constraint whatever its bounds are.
        if (IsFieldNull(no, new_record)) break;
        const uint8_t* slot = new_record + f->MemoryOffset();
        // A null bound means there is no limit on that side.
        if (!k.min_value.IsNull() && CompareWithBound(*f, slot, k.min_value) < 0)
          return violated(err::kCheckLowerViolated,
                          "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                          {c.Name(), f->Name(), k.min_value.AsAnsiString()});
        if (!k.max_value.IsNull() && CompareWithBound(*f, slot, k.max_value) > 0)
          return violated(
              err::kCheckGreaterViolated,
              "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
              {c.Name(), f->Name(), k.max_value.AsAnsiString()});
        break;
      }
      // Any other constraint type fails the check.
      default:
        return violated(err::kConstraintCheckNotImplemented, "Not implemented yet", {});
    }
  }
  // Runs only after every constraint has passed. The first non-empty message decides the result.
  for (const ExtraCheck& extra : extra_checks_) {
    const std::string message = extra.check(new_record);
    if (!message.empty()) {
      if (raise_exception) throw Exception(extra.code, message);
      return false;
    }
  }
  return true;
}

}  // namespace vov
