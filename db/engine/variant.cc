/*
 * Implements Variant, whose data form lives either in its own vector owned_ or in a caller's
 * buffer that linked_ points to; data() prefers linked_. size_ and is_null_ sit beside the bytes
 * and are updated with them, mostly through the two Store overloads. Typed setters write a
 * little-endian data form and pass it to SetTyped, which stores it as it is or converts it into
 * the type the value already has. Getters read directly when type and size fit and otherwise
 * convert a copy through DataAs, which raises on failure.
 */
#include "db/engine/variant.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "db/engine/engine_errors.h"
#include "db/engine/extended80.h"
#include "db/engine/meta_io.h"
#include "db/engine/value_convert.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {
using B = BaseFieldType;
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) Assign(other, true);
  return *this;
}

// Takes the vector whole: an empty vector makes the value null, and any link is dropped so that
// data() reads the new bytes.
void Variant::Store(BaseFieldType type, std::vector<uint8_t> bytes) {
  type_ = type;
  linked_ = nullptr;
  size_ = static_cast<int32_t>(bytes.size());
  owned_ = std::move(bytes);
  is_null_ = owned_.empty();
}

void Variant::Store(BaseFieldType type, const uint8_t* bytes, size_t size) {
  // The bytes go into the storage this value already has, so a value refilled row after row
  // allocates once; storage much larger than needed is given back.
  const bool own_bytes = bytes >= owned_.data() && bytes < owned_.data() + owned_.size();
  // Shrink rule: with a capacity of 8192, a 100-byte value (under 2048) gets a fresh 100-byte
  // vector, while a 3000-byte value reuses the old storage.
  if (own_bytes || (owned_.capacity() > kKeptCapacity && size < owned_.capacity() / 4)) {
    std::vector<uint8_t> fresh(bytes, bytes + size);
    owned_.swap(fresh);
  } else {
    owned_.assign(bytes, bytes + size);
  }
  type_ = type;
  linked_ = nullptr;
  size_ = static_cast<int32_t>(size);
  is_null_ = size == 0;
}

void Variant::Clear(BaseFieldType type) {
  type_ = type;
  owned_.clear();
  linked_ = nullptr;
  size_ = 0;
  is_null_ = true;
}

void Variant::SetNull(BaseFieldType type) {
  // Bytes and size_ stay in place, so DataSize still reports the old size while IsNull is true.
  type_ = type;
  is_null_ = true;
}

void Variant::SetDataType(BaseFieldType type) {
  if (IsNull()) {
    Clear(type);
    return;
  }
  try {
    Cast(type);
  } catch (const Exception&) {
    Clear(type);
  }
}

void Variant::Assign(const Variant& source, bool copy_data) {
  if (&source == this) return;
  type_ = source.type_;
  size_ = source.size_;
  is_null_ = source.is_null_;
  const uint8_t* src = source.data();
  if (!src) {
    owned_.clear();
    linked_ = nullptr;
  } else if (copy_data) {
    Store(source.type_, src, static_cast<size_t>(source.size_));
    // Store sets the flag from the byte count alone; a source made null by SetNull can still carry
    // bytes, so its own flag is restored here.
    is_null_ = source.is_null_;
  } else {
    owned_.clear();
    // Only the pointer is kept; the source's storage must stay alive and unmoved while this value
    // reads it.
    linked_ = src;
  }
}

void Variant::SetData(const void* buffer, int32_t size, BaseFieldType type, bool copy_data) {
  // Clearing first drops stale bytes and links, so a null buffer or a size of zero or less leaves
  // a null value of the given type.
  Clear(type);
  if (!buffer || size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (copy_data) {
    Store(type, p, static_cast<size_t>(size));
  } else {
    linked_ = p;
  }
  size_ = size;
  is_null_ = false;
}

bool Variant::CopyDataToAddress(void* buffer, int32_t max_size) const {
  if (IsNull()) return false;
  // A string holding only its terminator gives a StrLen of 0 and counts as no data, so nothing is
  // copied.
  if (IsStringDataType() && StrLen() <= 0) return false;
  if (max_size >= 0 && size_ > max_size)
    throw Exception(err::kBufferSizeExceeded, "Buffer size exceeded");
  std::memcpy(buffer, data(), static_cast<size_t>(size_));
  return true;
}

std::vector<uint8_t> Variant::DataAs(BaseFieldType type) const {
  return ConvertValueData(data(), size_, type_, type);
}

void Variant::Cast(BaseFieldType new_type) {
  if (IsNull()) {
    Clear(new_type);
    return;
  }
  if (new_type == type_) return;
  // If DataAs raises, Store is never reached, so the type and bytes stay as they were.
  Store(new_type, DataAs(new_type));
}

void Variant::RequireValue() const {
  if (IsNull()) throw Exception(err::kValueIsNullGetter, "Value is Null");
}

namespace {

template <typename T>
T ReadAs(const std::vector<uint8_t>& bytes) {
  return LoadLE<T>(bytes.data());
}

}  // namespace

int8_t Variant::AsShortint() const {
  RequireValue();
  return static_cast<int8_t>(DataAs(B::SignedInt8)[0]);
}
int16_t Variant::AsSmallint() const {
  RequireValue();
  // The size check covers data set through SetData or a link, which can be shorter than the type.
  // Such data falls back to a conversion, which may raise.
  if (type_ == B::SignedInt16 && size_ >= static_cast<int32_t>(sizeof(int16_t)))
    return LoadLE<int16_t>(data());
  return ReadAs<int16_t>(DataAs(B::SignedInt16));
}
int32_t Variant::AsInteger() const {
  RequireValue();
  if (type_ == B::SignedInt32 && size_ >= static_cast<int32_t>(sizeof(int32_t)))
    return LoadLE<int32_t>(data());
  return ReadAs<int32_t>(DataAs(B::SignedInt32));
}
int64_t Variant::AsInt64() const {
  RequireValue();
  if (type_ == B::SignedInt64 && size_ >= static_cast<int32_t>(sizeof(int64_t)))
    return LoadLE<int64_t>(data());
  return ReadAs<int64_t>(DataAs(B::SignedInt64));
}
uint8_t Variant::AsByte() const {
  RequireValue();
  return DataAs(B::UnsignedInt8)[0];
}
uint16_t Variant::AsWord() const {
  RequireValue();
  if (type_ == B::UnsignedInt16 && size_ >= static_cast<int32_t>(sizeof(uint16_t)))
    return LoadLE<uint16_t>(data());
  return ReadAs<uint16_t>(DataAs(B::UnsignedInt16));
}
uint32_t Variant::AsCardinal() const {
  RequireValue();
  if (type_ == B::UnsignedInt32 && size_ >= static_cast<int32_t>(sizeof(uint32_t)))
    return LoadLE<uint32_t>(data());
  return ReadAs<uint32_t>(DataAs(B::UnsignedInt32));
}
float Variant::AsSingle() const {
  RequireValue();
  return LoadFloatLE(DataAs(B::Single).data());
}
double Variant::AsDouble() const {
  RequireValue();
  if (type_ == B::Double && size_ >= static_cast<int32_t>(sizeof(double)))
    return LoadDoubleLE(data());
  return LoadDoubleLE(DataAs(B::Double).data());
}
long double Variant::AsExtended() const {
  RequireValue();
  return LoadExtended80(DataAs(B::Extended).data());
}
int32_t Variant::AsVOVDate() const {
  RequireValue();
  if (type_ == B::Date && size_ >= static_cast<int32_t>(sizeof(int32_t)))
    return LoadLE<int32_t>(data());
  return ReadAs<int32_t>(DataAs(B::Date));
}
int32_t Variant::AsVOVTime() const {
  RequireValue();
  return ReadAs<int32_t>(DataAs(B::Time));
}
double Variant::AsCurrency() const {
  RequireValue();
  return LoadDoubleLE(DataAs(B::Currency).data());
}

DateTime Variant::AsVOVDateTime() const {
  RequireValue();
  std::vector<uint8_t> b = DataAs(B::DateTime);
  // The DateTime data form holds the date in its first four bytes and the time in the next four,
  // both little-endian, matching SetAsVOVDateTime.
  return {LoadLE<int32_t>(b.data()), LoadLE<int32_t>(b.data() + 4)};
}

double Variant::AsTDate() const { return DateTimeToFramework({AsVOVDate(), 0}); }
double Variant::AsTTime() const { return DateTimeToFramework({kDateDelta, AsVOVTime()}); }
double Variant::AsTDateTime() const { return DateTimeToFramework(AsVOVDateTime()); }
bool Variant::AsBoolean() const {
  RequireValue();
  // Logical values store true as -1, but any nonzero value reads as true.
  return ReadAs<int16_t>(DataAs(B::Logical)) != 0;
}
int16_t Variant::AsLogical() const { return AsBoolean() ? -1 : 0; }

std::string Variant::AsAnsiString() const {
  if (IsNull()) return std::string();
  if (type_ == B::Varchar) {
    const auto* text = reinterpret_cast<const char*>(data());
    // strnlen is bounded by size_, so linked bytes without a terminator are never read past the
    // value.
    return std::string(text, strnlen(text, static_cast<size_t>(size_)));
  }
  std::vector<uint8_t> b = DataAs(B::Varchar);
  return std::string(reinterpret_cast<const char*>(b.data()),
                     strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::u16string Variant::AsWideString() const {
  if (IsNull()) return std::u16string();
  std::vector<uint8_t> b = DataAs(B::WideVarchar);
  std::u16string s;
  // Reads 16-bit little-endian units until the first zero unit or the end; an odd trailing byte is
  // ignored.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char16_t u = static_cast<char16_t>(LoadLE<uint16_t>(&b[i]));
    if (u == 0) break;
    s.push_back(u);
  }
  return s;
}

void Variant::SetTyped(BaseFieldType type, const uint8_t* bytes, int32_t size) {
  if (type_ == B::Unknown || type_ == type) {
    Store(type, bytes, static_cast<size_t>(size));
    return;
  }
  // The setter's bytes are converted into the value's existing type. For example,
  // SetAsInteger(70000) on a SignedInt16 value raises 30051 before Store runs, which leaves the
  // value unchanged.
  Store(type_, ConvertValueData(bytes, size, type, type_));
}

namespace {
template <typename T>
std::array<uint8_t, sizeof(T)> Bytes(T v) {
  std::array<uint8_t, sizeof(T)> b;
  StoreLE<T>(b.data(), v);
  return b;
}
}  // namespace

void Variant::SetAsShortint(int8_t v) {
  auto b = Bytes(v);
  SetTyped(B::SignedInt8, b.data(), 1);
}
void Variant::SetAsSmallint(int16_t v) {
  auto b = Bytes(v);
  SetTyped(B::SignedInt16, b.data(), 2);
}
void Variant::SetAsInteger(int32_t v) {
  auto b = Bytes(v);
  SetTyped(B::SignedInt32, b.data(), 4);
}
void Variant::SetAsInt64(int64_t v) {
  auto b = Bytes(v);
  SetTyped(B::SignedInt64, b.data(), 8);
}
void Variant::SetAsByte(uint8_t v) {
  auto b = Bytes(v);
  SetTyped(B::UnsignedInt8, b.data(), 1);
}
void Variant::SetAsWord(uint16_t v) {
  auto b = Bytes(v);
  SetTyped(B::UnsignedInt16, b.data(), 2);
}
void Variant::SetAsCardinal(uint32_t v) {
  auto b = Bytes(v);
  SetTyped(B::UnsignedInt32, b.data(), 4);
}
void Variant::SetAsVOVDate(int32_t v) {
  auto b = Bytes(v);
  SetTyped(B::Date, b.data(), 4);
}
void Variant::SetAsVOVTime(int32_t v) {
  auto b = Bytes(TimeOfDay(v));
  SetTyped(B::Time, b.data(), 4);
}
void Variant::SetAsBoolean(bool v) {
  // True is stored as -1, the form that AsLogical returns.
  auto b = Bytes<int16_t>(v ? -1 : 0);
  SetTyped(B::Logical, b.data(), 2);
}

void Variant::SetAsSingle(float v) {
  uint8_t b[4];
  StoreFloatLE(b, v);
  SetTyped(B::Single, b, 4);
}

void Variant::SetAsDouble(double v) {
  uint8_t b[8];
  StoreDoubleLE(b, v);
  SetTyped(B::Double, b, 8);
}

void Variant::SetAsCurrency(double v) {
  uint8_t b[8];
  StoreDoubleLE(b, v);
  SetTyped(B::Currency, b, 8);
}

void Variant::SetAsExtended(long double v) {
  uint8_t b[10];
  StoreExtended80(b, v);
  SetTyped(B::Extended, b, 10);
}

void Variant::SetAsVOVDateTime(DateTime v) {
  uint8_t b[8];
  StoreLE<int32_t>(b, v.date);
  StoreLE<int32_t>(b + 4, v.time);
  SetTyped(B::DateTime, b, 8);
}

namespace {

// A framework date-time whose day no day number holds is refused, never clamped: a clamped day
// would be the empty date or a day no calendar has.
DateTime FrameworkDateTime(double v, BaseFieldType to) {
  DateTime dt;
  if (!TryDateTimeFromFramework(v, &dt))
    throw Exception(err::kCastFailed, "Cannot cast from '%s' to '%s'",
                    {BaseFieldTypeName(B::Double), BaseFieldTypeName(to)});
  return dt;
}

}  // namespace

void Variant::SetAsTDate(double v) { SetAsVOVDate(FrameworkDateTime(v, B::Date).date); }
// A time of day needs no day: only the fraction counts.
void Variant::SetAsTTime(double v) {
  SetAsVOVTime(FrameworkDateTime(std::fmod(v, 1.0), B::Time).time);
}
void Variant::SetAsTDateTime(double v) { SetAsVOVDateTime(FrameworkDateTime(v, B::DateTime)); }

void Variant::SetAsAnsiString(const std::string& v) {
  // The text ends at the first zero byte, so "ab\0cd" stores "ab".
  size_t n = strnlen(v.data(), v.size());
  if (n == 0) {
    // An empty string leaves a null value of the current type, or of Varchar when the value is
    // untyped.
    Clear(type_ == B::Unknown ? B::Varchar : type_);
    return;
  }
  // Varchar or untyped values go through SetText, which reuses storage and adds the terminator.
  // Other types get a terminated copy and a conversion through SetTyped.
  if (type_ == B::Unknown || type_ == B::Varchar) {
    SetText(B::Varchar, v.data(), static_cast<int32_t>(n));
    return;
  }
  std::vector<uint8_t> b(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  b.push_back(0);
  SetTyped(B::Varchar, b.data(), static_cast<int32_t>(b.size()));
}

void Variant::SetText(BaseFieldType type, const void* text, int32_t max_bytes) {
  const auto* p = static_cast<const uint8_t*>(text);
  const size_t unit = IsWideStringBaseType(type) ? 2 : 1;
  const auto limit = static_cast<size_t>(std::max(max_bytes, 0));
  // n counts bytes before the terminator. For wide text it stops only at a zero unit on a two-byte
  // boundary, and an odd last byte within the limit is dropped.
  size_t n = 0;
  if (unit == 1) {
    // Stored texts fill most of their field: the library's search runs many bytes a step.
    const void* end = std::memchr(p, 0, limit);
    // When no zero byte lies within limit, the whole slot is taken as text.
    n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : limit;
  } else {
    while (n + 2 <= limit && (p[n] != 0 || p[n + 1] != 0)) n += 2;
  }
  if (n == 0) {
    Clear(type);
    return;
  }
  Store(type, p, n);
  // Adds one zero unit as the terminator, and size_ includes it. For example, "abc" in a 10-byte
  // slot stores 4 bytes, so StrLen is 3; wide "ab" stores 6 bytes, so StrLen is 6/2-1 = 2.
  owned_.resize(n + unit, 0);
  size_ = static_cast<int32_t>(n + unit);
}

void Variant::SetAsWideString(const std::u16string& v) {
  size_t n = 0;
  while (n < v.size() && v[n] != 0) ++n;
  if (n == 0) {
    Clear(type_ == B::Unknown ? B::WideVarchar : type_);
    return;
  }
  // n units plus one zero terminator unit, two bytes each.
  std::vector<uint8_t> b(2 * (n + 1), 0);
  for (size_t i = 0; i < n; ++i) StoreLE<uint16_t>(&b[2 * i], v[i]);
  SetTyped(B::WideVarchar, b.data(), static_cast<int32_t>(b.size()));
}

int32_t Variant::StrLen() const {
  if (IsNull() || !IsStringDataType()) return -1;
  // The terminator is not counted: one byte for 8-bit text, one two-byte unit for wide text.
  if (IsWideStringDataType()) return size_ / 2 - 1;
  return size_ - 1;
}

void Variant::TryToReduceWideStringToAnsiString() {
  if (IsNull() || !IsWideStringDataType()) return;
  std::u16string wide = AsWideString();
  bool exact = true;
  std::string narrow = Utf16ToUtf8(wide, &exact);
  // The value stays wide whenever Utf16ToUtf8 reports that the text did not carry over exactly.
  if (!exact) return;
  std::vector<uint8_t> b(narrow.begin(), narrow.end());
  b.push_back(0);
  Store(B::Varchar, std::move(b));
}

void Variant::NormalizeText() {
  if (IsNull()) return;
  if (type_ == B::Clob) {
    Cast(B::Varchar);
  } else if (type_ == B::WideClob) {
    Cast(B::WideVarchar);
  } else if (IsStringBaseType(type_)) {
    // A same-type conversion copies the text up to its terminator and adds one.
    Store(type_, DataAs(type_));
  }
}

CompareResult Variant::Compare(const Variant& value, bool true_false_null_logic,
                               bool case_insensitive, bool partial_key) const {
  CompareResult r;
  bool n1 = IsNull(), n2 = value.IsNull();
  if (n1 || n2) {
    // The null flags go to CompareFieldValues, which decides how nulls order.
    r = CompareFieldValues(nullptr, nullptr, type_, value.type_, false, -1, n1, n2);
  } else if (type_ == value.type_ && (type_ == B::Bytes || type_ == B::VarBytes)) {
    // Raw bytes: the common prefix decides, then the shorter value is lower.
    size_t n = static_cast<size_t>(std::min(size_, value.size_));
    // For example, "ab" against "abc" matches on the 2 common bytes, and the shorter left value is
    // Lower.
    int c = std::memcmp(data(), value.data(), n);
    if (c == 0) c = size_ < value.size_ ? -1 : (size_ > value.size_ ? 1 : 0);
    r = c < 0 ? CompareResult::Lower : (c > 0 ? CompareResult::Greater : CompareResult::Equal);
  } else {
    // Clobs carry no terminator, nor need raw bytes set by a caller: every text is brought into
    // its terminated string form first, so the comparison never reads past a value.
    Variant left(*this), right(value);
    // The copies own their bytes, so normalizing changes neither this value nor the argument.
    left.NormalizeText();
    right.NormalizeText();
    // For a partial key, the right text's character count is passed as the comparison length;
    // otherwise the length is -1.
    int32_t length = partial_key ? CharacterCountOf(right.data(), right.type_) : -1;
    r = CompareFieldValues(left.data(), right.data(), left.type_, right.type_, case_insensitive,
                           length, false, false);
  }
  // Without three-valued logic, a null sorts below any value and two nulls are equal.
  if (!true_false_null_logic) {
    if (r == CompareResult::LeftNull) return CompareResult::Lower;
    if (r == CompareResult::RightNull) return CompareResult::Greater;
    if (r == CompareResult::BothNull) return CompareResult::Equal;
  }
  return r;
}

void Variant::SaveToStream(MetaWriter& writer, int32_t code) const {
  writer.U8(static_cast<uint8_t>(type_), code);
  if (IsNull()) {
    // 255 marks null, and nothing else follows for this value.
    writer.U8(255, code);
    return;
  }
  writer.U8(0, code);
  writer.I32(size_, code);
  writer.Bytes(data(), size_, code);
}

void Variant::LoadFromStream(MetaReader& reader, int32_t code) {
  Clear(B::Unknown);
  uint8_t type = reader.U8(code);
  // A type byte beyond the enumeration is passed to Require(-1, code), the same path the invalid
  // forms below take.
  if (type >= kBaseFieldTypeCount) reader.Require(-1, code);
  const auto t = static_cast<BaseFieldType>(type);
  uint8_t null_flag = reader.U8(code);
  if (null_flag != 0) {
    Clear(t);
    return;
  }
  int32_t size = reader.I32(code);
  // The size is handed to the reader before the buffer below is allocated from it.
  reader.Require(size, code);
  // The data form must be one the accessors can read: fixed types their exact size, texts
  // with their terminator.
  const int32_t fixed = FixedDataSize(t);
  bool valid = size > 0;
  if (fixed > 0) valid = valid && size == fixed;
  // A negative size gives an empty buffer, and valid is already false for it.
  std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
  reader.Bytes(bytes.data(), size, code);
  // The size > 0 test runs first, and a positive even size is at least 2, so the terminator checks
  // never index outside bytes.
  if (IsWideStringBaseType(t))
    valid = valid && size % 2 == 0 && bytes[size - 1] == 0 && bytes[size - 2] == 0;
  else if (IsStringBaseType(t))
    valid = valid && bytes[size - 1] == 0;
  else if (t == B::Unknown || t == B::BFile)
    valid = false;  // no value of these types exists
  if (!valid) reader.Require(-1, code);
  Store(t, std::move(bytes));
}

}  // namespace vov
