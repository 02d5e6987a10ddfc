/*
 * Holds one field's definition (storage and advanced type, derived sizes, offsets, default value,
 * BLOB and auto-increment attributes) and the list that lays those fields out in a record. Setting
 * a type or loading from a stream recomputes the data sizes, and FieldDefs::RecalcFieldOffsets
 * then places each field behind the null bitmap. A text default is handed to the expression parser
 * installed process-wide through SetDefaultExpressionParser. A result that evaluates to something
 * other than the text becomes an expression evaluated per record; anything else stays a literal.
 */
#include "db/engine/field_def.h"

#include <mutex>

#include "db/engine/engine_errors.h"
#include "db/engine/meta_io.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// The mutex and the parser are function-local statics built on first use; the mutex guards each
// read and write of the installed parser.
std::mutex& ParserMutex() {
  static std::mutex m;
  return m;
}

DefaultExpressionParser& Parser() {
  static DefaultExpressionParser parser;
  return parser;
}

}  // namespace

void SetDefaultExpressionParser(DefaultExpressionParser parser) {
  std::lock_guard<std::mutex> lock(ParserMutex());
  Parser() = std::move(parser);
}

FieldDef::FieldDef() = default;

// Copies the base attributes, then the field attributes only when source is itself a FieldDef; the
// default goes through SetDefaultValue so this object derives its own expression instead of
// sharing the source's.
void FieldDef::Assign(const MetaObjectDef& source) {
  MetaObjectDef::Assign(source);
  const auto* src = dynamic_cast<const FieldDef*>(&source);
  if (!src) return;
  base_type_ = src->base_type_;
  advanced_type_ = src->advanced_type_;
  field_size_ = src->field_size_;
  disk_data_size_ = src->disk_data_size_;
  memory_data_size_ = src->memory_data_size_;
  disk_offset_ = src->disk_offset_;
  memory_offset_ = src->memory_offset_;
  blob_compression_algorithm_ = src->blob_compression_algorithm_;
  blob_compression_mode_ = src->blob_compression_mode_;
  blob_block_size_ = src->blob_block_size_;
  autoinc_increment_ = src->autoinc_increment_;
  autoinc_initial_value_ = src->autoinc_initial_value_;
  autoinc_min_value_ = src->autoinc_min_value_;
  autoinc_max_value_ = src->autoinc_max_value_;
  autoinc_cycled_ = src->autoinc_cycled_;
  SetDefaultValue(src->default_value_);
}

void FieldDef::SetFieldDefDataType(vov::AdvancedFieldType type, int32_t field_size) {
  vov::BaseFieldType base = AdvancedToBaseFieldType(type);
  if (base == vov::BaseFieldType::Unknown)
    throw Exception(err::kUnsupportedAdvancedType, "Unsupported data type '%s'",
                    {AdvancedFieldTypeName(type)});
  advanced_type_ = type;
  base_type_ = base;
  field_size_ = field_size;
  RecalcDataSizes();
}

void FieldDef::SetFieldDefDataType(vov::BaseFieldType type, int32_t field_size) {
  vov::AdvancedFieldType advanced = BaseToAdvancedFieldType(type);
  if (advanced == vov::AdvancedFieldType::Unknown)
    throw Exception(err::kUnsupportedBaseType, "Unsupported data type '%s'",
                    {BaseFieldTypeName(type)});
  base_type_ = type;
  advanced_type_ = advanced;
  field_size_ = field_size;
  RecalcDataSizes();
}

void FieldDef::RecalcDataSizes() {
  memory_data_size_ = GetFieldDataSize(base_type_, field_size_);
  disk_data_size_ = IsBlobBaseType(base_type_) ? kBlobDiskSlotSize : memory_data_size_;
}

void FieldDef::SetDefaultValue(const Variant& value) {
  default_value_.Assign(value, true);
  DeriveDefaultValueExpr();
}

void FieldDef::DeriveDefaultValueExpr() {
  default_value_expr_.reset();
  if (default_value_.IsNull() || !default_value_.IsStringDataType()) return;
  // The parser is copied under the lock and run outside it, so a slow parse does not hold up
  // SetDefaultExpressionParser or other fields.
  DefaultExpressionParser parser;
  {
    std::lock_guard<std::mutex> lock(ParserMutex());
    parser = Parser();
  }
  // With no parser installed, every default stays a literal.
  if (!parser) return;
  const std::string text = default_value_.AsAnsiString();
  std::unique_ptr<DefaultValueExpression> expr;
  try {
    expr = parser(text);
    // A literal default evaluates to its own text and stays a literal.
    if (expr && expr->Evaluate().AsAnsiString() == text) expr.reset();
  } catch (const Exception&) {
    expr.reset();
  }
  default_value_expr_ = std::move(expr);
}

// Reads in the order SaveToStream writes: base and advanced type bytes, size, BLOB attributes only
// for BLOB types, the four auto-increment numbers and the cycled flag, then the default value.
void FieldDef::LoadFromStream(MetaReader& reader) {
  MetaObjectDef::LoadFromStream(reader);
  const int32_t code = err::kStreamFieldDef;
  uint8_t base = reader.U8(code);
  uint8_t advanced = reader.U8(code);
  field_size_ = reader.I32(code);
  // The two types must agree, or the record slot and the exchange with the dataset layer
  // would disagree about the value's size.
  if (base >= kBaseFieldTypeCount || advanced >= kAdvancedFieldTypeCount ||
      AdvancedToBaseFieldType(static_cast<vov::AdvancedFieldType>(advanced)) !=
          static_cast<vov::BaseFieldType>(base))
    reader.Require(-1, code);
  base_type_ = static_cast<vov::BaseFieldType>(base);
  advanced_type_ = static_cast<vov::AdvancedFieldType>(advanced);
  if (IsBlobBaseType(base_type_)) {
    blob_compression_algorithm_ = reader.U8(code);
    blob_compression_mode_ = reader.U8(code);
    blob_block_size_ = reader.I32(code);
  }
  autoinc_increment_ = reader.I64(code);
  autoinc_initial_value_ = reader.I64(code);
  autoinc_min_value_ = reader.I64(code);
  autoinc_max_value_ = reader.I64(code);
  autoinc_cycled_ = reader.U8(code) != 0;
  default_value_.Clear(base_type_);
  default_value_.LoadFromStream(reader, err::kStreamValue);
  DeriveDefaultValueExpr();
  // Sizes are not stored, so they are rebuilt from the loaded type and size.
  RecalcDataSizes();
}

void FieldDef::SaveToStream(MetaWriter& writer) const {
  MetaObjectDef::SaveToStream(writer);
  // Write errors use the read codes plus kStreamWriteOffset.
  const int32_t code = err::kStreamFieldDef + err::kStreamWriteOffset;
  writer.U8(static_cast<uint8_t>(base_type_), code);
  writer.U8(static_cast<uint8_t>(advanced_type_), code);
  writer.I32(field_size_, code);
  if (IsBlobBaseType(base_type_)) {
    writer.U8(blob_compression_algorithm_, code);
    writer.U8(blob_compression_mode_, code);
    writer.I32(blob_block_size_, code);
  }
  writer.I64(autoinc_increment_, code);
  writer.I64(autoinc_initial_value_, code);
  writer.I64(autoinc_min_value_, code);
  writer.I64(autoinc_max_value_, code);
  writer.U8(autoinc_cycled_ ? 1 : 0, code);
  default_value_.SaveToStream(writer, err::kStreamValue + err::kStreamWriteOffset);
}

FieldDef* FieldDefs::AddCreated() {
  return static_cast<FieldDef*>(InternalAdd(std::make_unique<FieldDef>()));
}

void FieldDefs::LoadFromStream(MetaReader& reader) {
  MetaObjectDefs::LoadFromStream(reader);
  RecalcFieldOffsets();
}

// Lays fields out one after another behind the null bitmap. Example: three non-BLOB fields of
// sizes 4, 8 and 2 get a 1-byte bitmap, offsets 1, 5 and 13, and a 15-byte record.
void FieldDefs::RecalcFieldOffsets() {
  int64_t disk = NullBitmapSize();
  int64_t memory = disk;
  for (int i = 0; i < DefCount(); ++i) {
    FieldDef* f = Field(i);
    // Setting the type again re-derives both data sizes and throws for a type with no counterpart
    // before any offset depends on it.
    f->SetFieldDefDataType(f->AdvancedType(), f->FieldSize());
    // Only the memory total is checked against INT32_MAX; it is summed in 64 bits so the sum
    // itself cannot wrap.
    if (memory + f->MemoryDataSize() > INT32_MAX)
      throw Exception(err::kUnknownDataTypeSize, "Unknown DataType: '%s'",
                      {BaseFieldTypeName(f->BaseType())});
    f->SetOffsets(static_cast<int32_t>(disk), static_cast<int32_t>(memory));
    disk += f->DiskDataSize();
    memory += f->MemoryDataSize();
  }
  disk_record_size_ = static_cast<int32_t>(disk);
  memory_record_size_ = static_cast<int32_t>(memory);
}

}  // namespace vov
