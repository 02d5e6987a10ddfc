/*
 * Finds the common type of two operand field types by a fixed precedence. Binary and unknown types
 * give Unknown, and after them clobs, strings, logical, date/time, currency, floats and integers
 * are checked in turn. The first rule that either operand meets decides the pair, so the order of
 * the checks in PromoteBaseTypes is itself the rule. PromoteAdvancedTypes promotes the two base
 * types and returns an operand's own advanced type when the result matches it.
 */
#include "db/engine/type_promotion.h"

namespace vov {

namespace {

using B = BaseFieldType;

bool NeverPromotes(B t) {
  return t == B::Unknown || t == B::Blob || t == B::Bytes || t == B::VarBytes || t == B::BFile ||
         static_cast<int>(t) >= kBaseFieldTypeCount;
}

bool IsClob(B t) { return t == B::Clob || t == B::WideClob; }

// A Clob keeps a narrow or wide fixed or variable string partner as it is, and two clobs give Char
// or WideChar. A WideClob widens every string partner, e.g. WideClob with Varchar gives
// WideVarchar. Any non-string partner gives Unknown.
B PromoteClob(B clob, B other) {
  if (clob == B::Clob) {
    switch (other) {
      case B::Char:
      case B::Varchar:
      case B::WideChar:
      case B::WideVarchar:
        return other;
      case B::Clob:
        return B::Char;
      case B::WideClob:
        return B::WideChar;
      default:
        return B::Unknown;
    }
  }
  switch (other) {
    case B::Char:
    case B::WideChar:
    case B::Clob:
    case B::WideClob:
      return B::WideChar;
    case B::Varchar:
    case B::WideVarchar:
      return B::WideVarchar;
    default:
      return B::Unknown;
  }
}

B PromoteStrings(B a, B b) {
  if (a == B::WideVarchar || b == B::WideVarchar) return B::WideVarchar;
  if (a == B::WideChar || b == B::WideChar) return B::WideChar;
  if (a == B::Varchar || b == B::Varchar) return B::Varchar;
  return B::Char;
}

int IntWidth(B t) {
  switch (t) {
    case B::SignedInt8:
    case B::UnsignedInt8:
      return 1;
    case B::SignedInt16:
    case B::UnsignedInt16:
      return 2;
    case B::SignedInt32:
    case B::UnsignedInt32:
      return 4;
    default:
      return 8;
  }
}

// With the same signedness the wider type wins, and the first operand wins a tie. Mixed signedness
// needs a signed type that holds both: SignedInt8 with UnsignedInt8 gives SignedInt16, SignedInt16
// with UnsignedInt16 gives SignedInt32, and any pairing with UnsignedInt32 or SignedInt64 gives
// SignedInt64.
B PromoteIntegers(B a, B b) {
  bool sa = IsSignedIntegerBaseType(a), sb = IsSignedIntegerBaseType(b);
  if (sa == sb) return IntWidth(a) >= IntWidth(b) ? a : b;
  B s = sa ? a : b, u = sa ? b : a;
  if (s == B::SignedInt64 || u == B::UnsignedInt32) return B::SignedInt64;
  if (s == B::SignedInt32) return B::SignedInt32;
  return u == B::UnsignedInt8 ? B::SignedInt16 : B::SignedInt32;
}

bool IsIntOrFloat(B t) { return IsIntegerBaseType(t) || IsFloatBaseType(t); }

}  // namespace

BaseFieldType PromoteBaseTypes(BaseFieldType a, BaseFieldType b, bool prefer_date_time) {
  if (NeverPromotes(a) || NeverPromotes(b)) return B::Unknown;
  if (IsClob(a)) return PromoteClob(a, b);
  if (IsClob(b)) return PromoteClob(b, a);
  bool str_a = IsStringBaseType(a), str_b = IsStringBaseType(b);
  if (str_a && str_b) return PromoteStrings(a, b);
  if (str_a || str_b) {
    B s = str_a ? a : b, o = str_a ? b : a;
    if (IsDateTimeBaseType(o)) return prefer_date_time ? o : s;
    return s;  // integers, floats, logical and currency
  }
  if (a == B::Logical || b == B::Logical) {
    B o = a == B::Logical ? b : a;
    if (o == B::Logical) return B::Logical;
    return IsIntOrFloat(o) ? o : B::Unknown;
  }
  bool dt_a = IsDateTimeBaseType(a), dt_b = IsDateTimeBaseType(b);
  // Two different date/time kinds meet in DateTime, e.g. Date with Time.
  if (dt_a && dt_b) return a == b ? a : B::DateTime;
  if (dt_a || dt_b) {
    B d = dt_a ? a : b, o = dt_a ? b : a;
    return IsIntOrFloat(o) ? d : B::Unknown;
  }
  if (a == B::Currency && b == B::Currency) return B::Currency;
  if (a == B::Currency) return IsFloatBaseType(b) ? b : B::Currency;
  if (b == B::Currency) return B::Currency;  // integer or floating first: currency wins
  if (IsFloatBaseType(a) || IsFloatBaseType(b)) {
    if (IsFloatBaseType(a) && IsFloatBaseType(b)) return a >= b ? a : b;
    return IsFloatBaseType(a) ? a : b;
  }
  return PromoteIntegers(a, b);
}

AdvancedFieldType PromoteAdvancedTypes(AdvancedFieldType t1, AdvancedFieldType t2,
                                       bool prefer_date_time) {
  B b1 = AdvancedToBaseFieldType(t1), b2 = AdvancedToBaseFieldType(t2);
  B r = PromoteBaseTypes(b1, b2, prefer_date_time);
  if (r == b1) return t1;
  if (r == b2) return t2;
  return BaseToAdvancedFieldType(r);
}

}  // namespace vov
