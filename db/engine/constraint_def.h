#pragma once
// Constraint definitions (primary key, unique, not-null, check), their list, automatic names,
// linking to field and index object numbers, and constraints derived from indexes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/meta_object_def.h"
#include "db/engine/variant.h"

namespace vov {

class FieldDefs;
class IndexDef;
class IndexDefs;

enum class ConstraintType : uint8_t { PK = 0, FK = 1, Unique = 2, NotNull = 3, Check = 4 };

class ConstraintDef : public MetaObjectDef {
 public:
  explicit ConstraintDef(ConstraintType type) : constraint_type_(type) {}
  vov::ConstraintType Type() const { return constraint_type_; }
  void Assign(const MetaObjectDef& source) override;

 private:
  vov::ConstraintType constraint_type_;
};

// A column that must hold a value.
class ConstraintDefNotNull : public ConstraintDef {
 public:
  ConstraintDefNotNull() : ConstraintDef(vov::ConstraintType::NotNull) {}
  void Assign(const MetaObjectDef& source) override;
  void LoadFromStream(MetaReader& reader) override;
  void SaveToStream(MetaWriter& writer) const override;
  // The schema name also becomes the definition's schema. A name over kMaxNameBytes raises
  // 10425 and changes nothing.
  void SetNames(const std::string& column_name, const std::string& table_name,
                const std::string& schema_name);

  std::string table_schema_name;
  std::string table_name;
  std::string column_name;
  int32_t table_schema_object_id = -1;
  int32_t table_object_id = -1;
  int32_t column_object_id = -1;

 protected:
  explicit ConstraintDefNotNull(vov::ConstraintType type) : ConstraintDef(type) {}
};

// A column whose value must lie in [min_value, max_value]; a NULL bound is no bound.
class ConstraintDefCheck : public ConstraintDefNotNull {
 public:
  ConstraintDefCheck() : ConstraintDefNotNull(vov::ConstraintType::Check) {}
  void Assign(const MetaObjectDef& source) override;
  void LoadFromStream(MetaReader& reader) override;
  void SaveToStream(MetaWriter& writer) const override;

  Variant min_value;
  Variant max_value;
};

struct ConstraintColumn {
  std::string column_name;
  int32_t column_object_id = -1;
};

class ConstraintDefUnique : public ConstraintDef {
 public:
  ConstraintDefUnique() : ConstraintDef(vov::ConstraintType::Unique) {}
  void Assign(const MetaObjectDef& source) override;
  void LoadFromStream(MetaReader& reader) override;
  void SaveToStream(MetaWriter& writer) const override;

  std::string table_schema_name;
  std::string table_name;
  std::string index_name;
  int32_t table_schema_object_id = -1;
  int32_t table_object_id = -1;
  int32_t index_object_id = -1;
  std::vector<ConstraintColumn> columns;

 protected:
  explicit ConstraintDefUnique(vov::ConstraintType type) : ConstraintDef(type) {}
};

class ConstraintDefPrimary : public ConstraintDefUnique {
 public:
  ConstraintDefPrimary() : ConstraintDefUnique(vov::ConstraintType::PK) {}
};

class ConstraintDefs : public MetaObjectDefs {
 public:
  // Each item is preceded by its type byte; 30316 for a type without a class.
  void LoadFromStream(MetaReader& reader) override;
  void SaveToStream(MetaWriter& writer) const override;
  // Appends a new definition of the class each source's type selects (30035 otherwise).
  void Assign(const MetaObjectDefs& source) override;

  ConstraintDefNotNull* AddNotNull();
  ConstraintDefCheck* AddCheck();
  ConstraintDefPrimary* AddPK();
  ConstraintDefUnique* AddUnique();
  ConstraintDef* Constraint(int i) const { return static_cast<ConstraintDef*>(Def(i)); }

 protected:
  int64_t MinItemSize() const override { return 24; }

 private:
  ConstraintDef* AddOfType(ConstraintType type);
};

// Sets every constraint's column (and index) object numbers from the table's definitions:
// 30325/30326 for a missing index, 30331/30332/30027 for a missing field, 30037 for other types.
void LinkConstraintObjectIds(ConstraintDefs& constraints, const FieldDefs& fields,
                             const IndexDefs& indexes);
// Names every unnamed not-null and check constraint "$C_NotNull$table$column" or
// "$C_Check$table$column", with a numeric suffix when taken; 30038 for other unnamed types.
void FillConstraintAutoNames(ConstraintDefs& constraints, const std::string& table_name);
// The primary or unique constraint an index implies, or null; its object ID is left to the
// caller (a fresh number from the database).
std::unique_ptr<ConstraintDefUnique> ConstraintFromIndex(const IndexDef& index);
// Deletes the first primary or unique constraint built on the index.
void DeleteConstraintForIndexID(ConstraintDefs& constraints, int32_t index_object_id);
// Renames a field in index columns and in constraint column lists (names compared upper-cased).
void RenameFieldInDefinitions(IndexDefs& indexes, ConstraintDefs& constraints,
                              const std::string& field_name, const std::string& new_field_name);

}  // namespace vov
