// Unary minus and the four arithmetic operators of Variant.

#include <cmath>
#include <cstring>

#include "db/engine/date_time.h"
#include "db/engine/engine_errors.h"
#include "db/engine/extended80.h"
#include "db/engine/type_promotion.h"
#include "db/engine/value_convert.h"
#include "db/engine/variant.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

using B = BaseFieldType;

const char* OpChar(int op) { return op == 0 ? "+" : op == 1 ? "-" : op == 2 ? "*" : "/"; }

int32_t NotNumericCode(int op) {
  static const int32_t kCodes[4] = {err::kAddNotNumeric, err::kSubNotNumeric, err::kMulNotNumeric,
                                    err::kDivNotNumeric};
  return kCodes[op];
}

[[noreturn]] void DivisionError(const char* what) {
  throw Exception(err::kDivisionError, "Division error: %s", {std::string(what)});
}

[[noreturn]] void Overflow(int op) {
  if (op == 3) DivisionError("Floating point overflow");
  throw Exception(err::kArithmeticOverflow, "Arithmetic overflow in operator '%s'",
                  {std::string(OpChar(op))});
}

int64_t LoadInt(const uint8_t* p, B t) {
  switch (t) {
    case B::SignedInt8:
      return static_cast<int8_t>(p[0]);
    case B::SignedInt16:
      return LoadLE<int16_t>(p);
    case B::SignedInt32:
    case B::Date:
    case B::Time:
      return LoadLE<int32_t>(p);
    case B::SignedInt64:
      return LoadLE<int64_t>(p);
    case B::UnsignedInt8:
      return p[0];
    case B::UnsignedInt16:
      return LoadLE<uint16_t>(p);
    default:
      return LoadLE<uint32_t>(p);
  }
}

// Stores the low-order bytes: integer arithmetic wraps around in the type's width.
void StoreInt(uint8_t* p, B t, uint64_t v) {
  int32_t n = FixedDataSize(t);
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

long double LoadFloat(const uint8_t* p, B t) {
  if (t == B::Single) return LoadFloatLE(p);
  if (t == B::Extended) return LoadExtended80(p);
  return LoadDoubleLE(p);
}

void StoreFloat(uint8_t* p, B t, long double v, int op) {
  if (!std::isfinite(v)) Overflow(op);
  if (t == B::Single) {
    if (std::fabs(v) > 3.4028234663852886e38L) Overflow(op);
    StoreFloatLE(p, static_cast<float>(v));
  } else if (t == B::Extended) {
    StoreExtended80(p, v);
  } else {
    if (std::fabs(v) > 1.7976931348623157e308L) Overflow(op);
    StoreDoubleLE(p, static_cast<double>(v));
  }
}

uint64_t IntOp(int64_t a, int64_t b, int op) {
  const auto ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (op) {
    case 0:
      return ua + ub;
    case 1:
      return ua - ub;
    case 2:
      return ua * ub;
    default:
      if (b == 0) DivisionError("Division by zero");
      if (a == INT64_MIN && b == -1) return ua;  // wraps like the other operators
      return static_cast<uint64_t>(a / b);
  }
}

// Day or millisecond arithmetic must stay inside 32 bits: a date far outside the calendar is
// damage, not a value.
int64_t CheckedDateOp(int64_t a, int64_t b, int op) {
  int64_t r;
  switch (op) {
    case 0:
      r = a + b;
      break;
    case 1:
      r = a - b;
      break;
    case 2:
      r = a * b;
      break;
    default:
      if (b == 0) DivisionError("Division by zero");
      r = a / b;
  }
  if (r < INT32_MIN || r > INT32_MAX) Overflow(op);
  return r;
}

// Milliseconds of two times of day: 32-bit operands cannot overflow 64 bits.
int64_t TimeOp(int64_t a, int64_t b, int op) {
  switch (op) {
    case 0:
      return a + b;
    case 1:
      return a - b;
    case 2:
      return a * b;
    default:
      if (b == 0) DivisionError("Division by zero");
      return a / b;
  }
}

}  // namespace

void Variant::Arithmetic(const Variant& value, Op op_kind) {
  const int op = static_cast<int>(op_kind);
  const bool self_null = IsNull(), value_null = value.IsNull();
  if (op_kind == Op::Add && (self_null || value_null)) {
    // Text joined with NULL is the text; any other sum with NULL is NULL.
    if (IsStringDataType()) {
      if (self_null && !value_null) Assign(value, true);
    } else {
      SetNull(type_);
    }
    return;
  }
  if (self_null || value_null) {
    SetNull(type_);
    return;
  }
  const B common = PromoteBaseTypes(type_, value.type_, false);
  const bool supported = common != B::Unknown && !IsBlobBaseType(common) &&
                         (!IsStringBaseType(common) || op_kind == Op::Add);
  if (!supported)
    throw Exception(NotNumericCode(op), "Not numeric argument in numeric operator '%s'",
                    {std::string(OpChar(op))});
  // Operands already of the common type are read in place, and a fixed-size result reuses this
  // value's buffer: integer and floating arithmetic allocates nothing.
  std::vector<uint8_t> converted;
  const uint8_t* right = value.data();
  size_t right_size = static_cast<size_t>(value.size_);
  // A text of the common type is still read through its conversion: only that cuts it at its
  // terminator (slot bytes carry zeros after it, raw bytes may carry none).
  if (value.type_ != common || IsStringBaseType(common)) {
    converted = value.DataAs(common);
    right = converted.data();
    right_size = converted.size();
  }
  if (IsStringBaseType(common)) {
    // Concatenation: drop the left terminator, keep the right one.
    std::vector<uint8_t> out = DataAs(common);
    const size_t unit = IsWideStringBaseType(common) ? 2 : 1;
    out.resize(out.size() - unit);
    out.insert(out.end(), right, right + right_size);
    Store(common, std::move(out));
    return;
  }
  const int32_t n = FixedDataSize(common);
  uint8_t out[16] = {};
  if (type_ == common && size_ >= n) {
    std::memcpy(out, data(), static_cast<size_t>(n));
  } else {
    std::vector<uint8_t> left = DataAs(common);
    std::memcpy(out, left.data(), static_cast<size_t>(n));
  }
  // A value shorter than its type's data form (raw bytes set by a caller) is refused.
  if (static_cast<int32_t>(right_size) < n) value.DataAs(common);
  if (IsIntegerBaseType(common)) {
    StoreInt(out, common, IntOp(LoadInt(out, common), LoadInt(right, common), op));
  } else if (IsFloatBaseType(common) || common == B::Currency) {
    long double a = LoadFloat(out, common), b = LoadFloat(right, common);
    long double r = 0;
    switch (op_kind) {
      case Op::Add:
        r = a + b;
        break;
      case Op::Sub:
        r = a - b;
        break;
      case Op::Mul:
        r = a * b;
        break;
      case Op::Div:
        if (b == 0) DivisionError("Division by zero");
        r = a / b;
        break;
    }
    StoreFloat(out, common, r, op);
  } else if (common == B::Date) {
    int64_t r = CheckedDateOp(LoadInt(out, common), LoadInt(right, common), op);
    StoreLE<int32_t>(out, static_cast<int32_t>(r));
  } else if (common == B::Time) {
    // A time of day goes round the clock: 23:00 + 02:00 is 01:00.
    StoreLE<int32_t>(out, TimeOfDay(TimeOp(LoadInt(out, common), LoadInt(right, common), op)));
  } else if (common == B::DateTime) {
    // A time made a date-time has the empty date: it counts as no days, so a date plus a time
    // is that day at that time. Two such operands give a time of day that still has no date.
    const int32_t left_day = LoadLE<int32_t>(out), right_day = LoadLE<int32_t>(right);
    const bool no_day = left_day == kEmptyDate && right_day == kEmptyDate;
    int64_t days = CheckedDateOp(left_day == kEmptyDate ? 0 : left_day,
                                 right_day == kEmptyDate ? 0 : right_day, op);
    int64_t ms = CheckedDateOp(LoadLE<int32_t>(out + 4), LoadLE<int32_t>(right + 4), op);
    int64_t carry = ms / kMsPerDay;
    ms %= kMsPerDay;
    if (ms < 0) ms += kMsPerDay, --carry;
    days = no_day ? kEmptyDate : days + carry;
    // A computed day must not read as the empty date.
    if (!no_day && (days <= kEmptyDate || days > INT32_MAX)) Overflow(op);
    StoreLE<int32_t>(out, static_cast<int32_t>(days));
    StoreLE<int32_t>(out + 4, static_cast<int32_t>(ms));
  } else if (common == B::Logical) {
    bool r = LoadLE<int16_t>(out) != 0 || LoadLE<int16_t>(right) != 0;
    StoreLE<int16_t>(out, r ? -1 : 0);
  } else {
    throw Exception(NotNumericCode(op), "Not numeric argument in numeric operator '%s'",
                    {std::string(OpChar(op))});
  }
  linked_ = nullptr;
  owned_.assign(out, out + n);
  type_ = common;
  size_ = n;
  is_null_ = false;
}

void Variant::Add(const Variant& value) { Arithmetic(value, Op::Add); }
void Variant::Sub(const Variant& value) { Arithmetic(value, Op::Sub); }
void Variant::Mul(const Variant& value) { Arithmetic(value, Op::Mul); }
void Variant::Division(const Variant& value) { Arithmetic(value, Op::Div); }

void Variant::InvertValue() {
  auto not_numeric = [this] {
    throw Exception(err::kInvertNotNumeric, "Cannot invert value with not numeric type '%s'",
                    {BaseFieldTypeName(type_)});
  };
  const bool negatable = IsNumericBaseType(type_) || type_ == B::Date || type_ == B::Logical;
  if (!negatable) not_numeric();
  if (IsNull()) return;
  std::vector<uint8_t> out = DataAs(type_);
  B result = type_;
  if (IsSignedIntegerBaseType(type_) || type_ == B::Date) {
    int64_t v = LoadInt(out.data(), type_);
    int64_t min = type_ == B::SignedInt8    ? INT8_MIN
                  : type_ == B::SignedInt16 ? INT16_MIN
                  : type_ == B::SignedInt64 ? INT64_MIN
                                            : INT32_MIN;
    if (v == min)
      throw Exception(err::kArithmeticOverflow, "Arithmetic overflow in operator '%s'",
                      {std::string("-")});
    StoreInt(out.data(), type_, static_cast<uint64_t>(-v));
  } else if (IsUnsignedIntegerBaseType(type_)) {
    // The negation of an unsigned value needs the next wider signed type to be exact.
    int64_t v = LoadInt(out.data(), type_);
    result = type_ == B::UnsignedInt8    ? B::SignedInt16
             : type_ == B::UnsignedInt16 ? B::SignedInt32
                                         : B::SignedInt64;
    out.assign(static_cast<size_t>(FixedDataSize(result)), 0);
    StoreInt(out.data(), result, static_cast<uint64_t>(-v));
  } else if (type_ == B::Logical) {
    StoreLE<int16_t>(out.data(), LoadLE<int16_t>(out.data()) != 0 ? 0 : -1);
  } else {
    StoreFloat(out.data(), type_, -LoadFloat(out.data(), type_), 1);
  }
  Store(result, std::move(out));
}

}  // namespace vov
