#pragma once
// The engine's typed value: a base type, a null flag and the value's data form. Every SQL
// constant, parameter, expression result, default value and aggregate accumulator is one.

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/compare.h"
#include "db/engine/date_time.h"
#include "db/engine/field_types.h"

namespace vov {

class MetaReader;
class MetaWriter;

class Variant {
 public:
  explicit Variant(BaseFieldType type = BaseFieldType::Unknown) : type_(type) {}
  // Copies own their bytes, even when the source was linked.
  Variant(const Variant& other) { Assign(other, true); }
  Variant& operator=(const Variant& other);
  Variant(Variant&&) noexcept = default;
  Variant& operator=(Variant&&) noexcept = default;

  BaseFieldType DataType() const { return type_; }
  // A null value just takes the type; a value is converted and becomes null of the new type
  // when the conversion fails.
  void SetDataType(BaseFieldType type);
  int32_t DataSize() const { return size_; }
  bool IsNull() const { return is_null_ || data() == nullptr; }
  const uint8_t* pData() const { return data(); }
  bool IsDataLinked() const { return linked_ != nullptr; }

  void Clear(BaseFieldType type);
  // Sets the null flag only.
  void SetNull(BaseFieldType type);
  // Without copy_data the bytes stay the source's: the source must outlive this value's use.
  void Assign(const Variant& source, bool copy_data);
  // Raw bytes in data form; without copy the caller keeps them alive.
  void SetData(const void* buffer, int32_t size, BaseFieldType type, bool copy_data);
  // Text of a string type from a slot of max_bytes: the units up to the first terminator, then
  // a terminator of their own. Empty text leaves the value null of that type.
  void SetText(BaseFieldType type, const void* text, int32_t max_bytes);
  // Copies the data form; false when null or an empty string. max_size -1 = no limit, else a
  // larger value raises 20056.
  bool CopyDataToAddress(void* buffer, int32_t max_size) const;
  // Converts in place; a failure raises and leaves the value unchanged.
  void Cast(BaseFieldType new_type);

  // Typed getters: a null read as text gives "", as anything else raises 30016.
  int8_t AsShortint() const;
  int16_t AsSmallint() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint8_t AsByte() const;
  uint16_t AsWord() const;
  uint32_t AsCardinal() const;
  uint32_t AsLongWord() const { return AsCardinal(); }
  float AsSingle() const;
  double AsDouble() const;
  long double AsExtended() const;
  std::string AsAnsiString() const;
  std::u16string AsWideString() const;
  int32_t AsVOVDate() const;
  int32_t AsVOVTime() const;
  DateTime AsVOVDateTime() const;
  double AsTDate() const;
  double AsTTime() const;
  double AsTDateTime() const;
  bool AsBoolean() const;
  int16_t AsLogical() const;  // true = -1
  double AsCurrency() const;

  // Typed setters: an untyped value takes the setter's type, a typed one keeps its type and
  // converts. An empty string leaves the value null.
  void SetAsShortint(int8_t v);
  void SetAsSmallint(int16_t v);
  void SetAsInteger(int32_t v);
  void SetAsInt64(int64_t v);
  void SetAsByte(uint8_t v);
  void SetAsWord(uint16_t v);
  void SetAsCardinal(uint32_t v);
  void SetAsLongWord(uint32_t v) { SetAsCardinal(v); }
  void SetAsSingle(float v);
  void SetAsDouble(double v);
  void SetAsExtended(long double v);
  void SetAsAnsiString(const std::string& v);
  void SetAsWideString(const std::u16string& v);
  void SetAsVOVDate(int32_t v);
  void SetAsVOVTime(int32_t v);
  void SetAsVOVDateTime(DateTime v);
  void SetAsTDate(double v);
  void SetAsTTime(double v);
  void SetAsTDateTime(double v);
  void SetAsBoolean(bool v);
  void SetAsLogical(int16_t v) { SetAsBoolean(v != 0); }
  void SetAsCurrency(double v);

  bool IsNumericDataType() const { return IsNumericBaseType(type_); }
  bool IsStringDataType() const { return IsStringBaseType(type_); }
  bool IsWideStringDataType() const { return IsWideStringBaseType(type_); }
  bool IsBlobDataType() const { return IsBlobBaseType(type_); }
  bool IsDateTimeDataType() const { return IsDateTimeBaseType(type_); }
  // Characters (bytes of 8-bit text, units of wide text) of a non-null string; -1 otherwise.
  int32_t StrLen() const;
  void TryToReduceWideStringToAnsiString();

  // Arithmetic; this value is the left operand and receives the result.
  void InvertValue();
  void Add(const Variant& value);
  void Sub(const Variant& value);
  void Mul(const Variant& value);
  void Division(const Variant& value);

  CompareResult Compare(const Variant& value, bool true_false_null_logic, bool case_insensitive,
                        bool partial_key) const;

  // The stored form: type byte, null byte (0 or 255), then size and data form when not null.
  void SaveToStream(MetaWriter& writer, int32_t code) const;
  void LoadFromStream(MetaReader& reader, int32_t code);

 private:
  const uint8_t* data() const {
    return linked_ ? linked_ : (owned_.empty() ? nullptr : owned_.data());
  }
  void Store(BaseFieldType type, std::vector<uint8_t> bytes);
  void Store(BaseFieldType type, const uint8_t* bytes, size_t size);
  static constexpr size_t kKeptCapacity = 4096;
  // Converts the data form into `type` (copy when equal); raises on failure.
  std::vector<uint8_t> DataAs(BaseFieldType type) const;
  void SetTyped(BaseFieldType type, const uint8_t* bytes, int32_t size);
  void RequireValue() const;
  // Clobs become strings and every string gets its terminator inside its own bytes.
  void NormalizeText();
  enum class Op { Add, Sub, Mul, Div };
  void Arithmetic(const Variant& value, Op op);

  BaseFieldType type_ = BaseFieldType::Unknown;
  int32_t size_ = 0;                 // bytes of the data form
  std::vector<uint8_t> owned_;       // the bytes when not linked
  const uint8_t* linked_ = nullptr;  // someone else's bytes
  bool is_null_ = true;
};

}  // namespace vov
