#pragma once
// Field definitions and their list: types, sizes and offsets in the record, default values,
// BLOB and auto-increment attributes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/engine/field_types.h"
#include "db/engine/meta_object_def.h"
#include "db/engine/variant.h"

namespace vov {

// A default that is evaluated again for every new record (a current-date function, say).
class DefaultValueExpression {
 public:
  virtual ~DefaultValueExpression() = default;
  virtual Variant Evaluate() = 0;
};

// Parses a default text as a default-value expression; returns null when the text is no such
// expression or refers to fields. The SQL layer installs it: the engine cannot parse SQL.
using DefaultExpressionParser =
    std::function<std::unique_ptr<DefaultValueExpression>(const std::string& text)>;
void SetDefaultExpressionParser(DefaultExpressionParser parser);

inline constexpr int32_t kDefaultBlobBlockSize = 102400;

class FieldDef : public MetaObjectDef {
 public:
  FieldDef();

  void Assign(const MetaObjectDef& source) override;
  void LoadFromStream(MetaReader& reader) override;
  void SaveToStream(MetaWriter& writer) const override;

  // Raises 30007 when the advanced type has no storage type.
  void SetFieldDefDataType(AdvancedFieldType type, int32_t field_size);
  // Raises 30008 when the storage type has no advanced type.
  void SetFieldDefDataType(BaseFieldType type, int32_t field_size);

  vov::BaseFieldType BaseType() const { return base_type_; }
  vov::AdvancedFieldType AdvancedType() const { return advanced_type_; }
  int32_t FieldSize() const { return field_size_; }
  int32_t DiskDataSize() const { return disk_data_size_; }
  int32_t MemoryDataSize() const { return memory_data_size_; }
  int32_t DiskOffset() const { return disk_offset_; }
  int32_t MemoryOffset() const { return memory_offset_; }
  void SetOffsets(int32_t disk_offset, int32_t memory_offset) {
    disk_offset_ = disk_offset;
    memory_offset_ = memory_offset;
  }
  int32_t FieldNoReference() const { return field_no_reference_; }
  void SetFieldNoReference(int32_t n) { field_no_reference_ = n; }

  const Variant& DefaultValue() const { return default_value_; }
  // Copies the value and derives the default expression again.
  void SetDefaultValue(const Variant& value);
  DefaultValueExpression* DefaultValueExpr() const { return default_value_expr_.get(); }

  uint8_t BLOBCompressionAlgorithm() const { return blob_compression_algorithm_; }
  void SetBLOBCompressionAlgorithm(uint8_t v) { blob_compression_algorithm_ = v; }
  uint8_t BLOBCompressionMode() const { return blob_compression_mode_; }
  void SetBLOBCompressionMode(uint8_t v) { blob_compression_mode_ = v; }
  int32_t BLOBBlockSize() const { return blob_block_size_; }
  void SetBLOBBlockSize(int32_t v) { blob_block_size_ = v; }

  int64_t AutoincIncrement() const { return autoinc_increment_; }
  void SetAutoincIncrement(int64_t v) { autoinc_increment_ = v; }
  int64_t AutoincInitialValue() const { return autoinc_initial_value_; }
  void SetAutoincInitialValue(int64_t v) { autoinc_initial_value_ = v; }
  int64_t AutoincMinValue() const { return autoinc_min_value_; }
  void SetAutoincMinValue(int64_t v) { autoinc_min_value_ = v; }
  int64_t AutoincMaxValue() const { return autoinc_max_value_; }
  void SetAutoincMaxValue(int64_t v) { autoinc_max_value_ = v; }
  bool AutoincCycled() const { return autoinc_cycled_; }
  void SetAutoincCycled(bool v) { autoinc_cycled_ = v; }

 private:
  void RecalcDataSizes();
  void DeriveDefaultValueExpr();

  vov::BaseFieldType base_type_ = vov::BaseFieldType::Unknown;
  vov::AdvancedFieldType advanced_type_ = vov::AdvancedFieldType::Unknown;
  int32_t field_size_ = 0;  // characters of text, bytes of byte arrays, else 0
  int32_t disk_data_size_ = 0;
  int32_t memory_data_size_ = 0;
  int32_t disk_offset_ = 0;
  int32_t memory_offset_ = 0;
  int32_t field_no_reference_ = 0;  // table field a cursor's visible field stands for
  Variant default_value_;
  std::unique_ptr<DefaultValueExpression> default_value_expr_;
  uint8_t blob_compression_algorithm_ = 0;
  uint8_t blob_compression_mode_ = 0;
  int32_t blob_block_size_ = kDefaultBlobBlockSize;
  int64_t autoinc_increment_ = 1;
  int64_t autoinc_initial_value_ = 0;
  int64_t autoinc_min_value_ = 0;
  int64_t autoinc_max_value_ = INT64_MAX;
  bool autoinc_cycled_ = false;
};

class FieldDefs : public MetaObjectDefs {
 public:
  MetaObjectDef* InternalAddCreated() override { return AddCreated(); }
  void LoadFromStream(MetaReader& reader) override;
  // Recomputes every field's sizes and offsets; raises 30050 when the record would exceed
  // 2 GiB.
  virtual void RecalcFieldOffsets();

  FieldDef* AddCreated();
  FieldDef* Field(int index) const { return static_cast<FieldDef*>(Def(index)); }
  FieldDef* GetFieldDefByName(std::string_view name) const {
    return static_cast<FieldDef*>(GetDefByName(name));
  }
  int32_t NullBitmapSize() const { return (DefCount() + 7) / 8; }
  int32_t GetMemoryRecordBufferSize() const { return memory_record_size_; }
  int32_t GetDiskRecordBufferSize() const { return disk_record_size_; }

 protected:
  int64_t MinItemSize() const override { return 46; }

 private:
  int32_t memory_record_size_ = 0;
  int32_t disk_record_size_ = 0;
};

}  // namespace vov
