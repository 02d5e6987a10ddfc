// Arithmetic operators and the numeric functions.

#include <cmath>
#include <random>

#include "db/engine/engine_errors.h"
#include "db/platform/exception.h"
#include "db/sql/expr_errors.h"
#include "db/sql/expr_nodes.h"

namespace vov {

namespace {

using D = DataOperator;
using A = AdvancedFieldType;

// Round half to even.
double Nearest(double v) {
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4; for -2.5 the floor is -3, which is
  // odd, so the result is -2.
  const double r = std::floor(v);
  const double diff = v - r;
  if (diff > 0.5) return r + 1;
  if (diff < 0.5) return r;
  return std::fmod(r, 2.0) == 0 ? r : r + 1;
}

// The range test is written negated so that NaN fails it too and raises the overflow error.
int64_t ToInt64(double v, const char* op) {
  // 2^63 is the first double past the range; every double below it converts exactly.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
    throw Exception(err::kArithmeticOverflow, "Arithmetic overflow in operator '%s'",
                    {std::string(op)});
  return static_cast<int64_t>(v);
}

// Only CEIL and FLOOR have their own names; every other operator is reported as "ROUND".
const char* FunctionName(D op) {
  switch (op) {
    case D::CEIL: return "CEIL";
    case D::FLOOR: return "FLOOR";
    default: return "ROUND";
  }
}

}  // namespace

// Scales x by 10^|digits| (multiplying for positive digits, dividing for negative), rounds in that
// scale, then scales back. e is a small allowance proportional to |x|, scaled the same way, that
// nudges values lying just off a rounding boundary. Example: x = 1234.5 with digits -2 gives f =
// 12.345, which rounds to 12, and the result is 1200.
double RoundTo(double x, int32_t digits, RoundMode mode) {
  if (!std::isfinite(x)) return x;
  const double scale = std::pow(10.0, std::abs(digits));
  const double f = digits >= 0 ? x * scale : x / scale;
  double e = std::fabs(x) * 5.481726184209375E-16;
  e = digits >= 0 ? e * scale : e / scale;
  const double a = std::fabs(f);
  const double sign = f < 0 ? -1.0 : 1.0;
  double r = 0;
  switch (mode) {
    // The nudge downward is tried first; only when that yields an odd result is the upward nudge
    // used.
    case RoundMode::HalfEven:
      r = Nearest(f - e);
      if (std::fmod(r, 2.0) != 0) r = Nearest(f + e);
      break;
    case RoundMode::HalfPos: r = Nearest(f + e); break;
    case RoundMode::HalfNeg: r = Nearest(f - e); break;
    case RoundMode::HalfDown: r = sign * Nearest(a - e); break;
    case RoundMode::HalfUp: r = sign * Nearest(a + e); break;
    // RndNeg shifts down by half before rounding, which acts as a floor: f = 2.7 becomes
    // Nearest(2.2) = 2. RndPos shifts up, acting as a ceiling.
    case RoundMode::RndNeg: r = Nearest(f + e - 0.5); break;
    case RoundMode::RndPos: r = Nearest(f - e + 0.5); break;
    case RoundMode::RndDown: r = sign * Nearest(a + e - 0.5); break;
    case RoundMode::RndUp: r = sign * Nearest(a - e + 0.5); break;
  }
  // If scaling overflowed, x is returned unchanged.
  if (!std::isfinite(f)) return x;
  return digits >= 0 ? r / scale : r * scale;
}

// Keeps steps_[i - 1] as the operator that combines children_[i]. Example: an ADD node with
// children a and b, then AddStep(SUB, c), pads one ADD and appends SUB, giving a + b - c.
void ArithmeticNode::AddStep(DataOperator op, ExprNodePtr operand) {
  // Steps before the first explicit one repeat the node's own operator.
  while (steps_.size() + 1 < children_.size()) steps_.push_back(op_);
  steps_.push_back(op);
  AddChild(std::move(operand));
}

void ArithmeticNode::Apply(DataOperator op, const Variant& operand) {
  switch (op) {
    case D::ADD: value_.Add(operand); break;
    case D::SUB: value_.Sub(operand); break;
    case D::MUL: value_.Mul(operand); break;
    default: value_.Division(operand); break;
  }
}

const Variant& ArithmeticNode::GetDataValue() {
  // Once explicit steps exist, children are folded left to right, each with its own operator.
  if (!steps_.empty()) {
    value_.Assign(children_[0]->GetDataValue(), true);
    for (size_t i = 1; i < children_.size(); ++i) Apply(steps_[i - 1], children_[i]->GetDataValue());
    return value_;
  }
  switch (op_) {
    case D::ADD:
      value_.Assign(children_[0]->GetDataValue(), true);
      for (size_t i = 1; i < children_.size(); ++i) value_.Add(children_[i]->GetDataValue());
      return value_;
    case D::SUB:
      value_.Assign(children_[0]->GetDataValue(), true);
      // With a single child, SUB is a unary minus.
      if (children_.size() == 1)
        value_.InvertValue();
      else
        value_.Sub(children_[1]->GetDataValue());
      return value_;
    case D::MUL:
      value_.Assign(children_[0]->GetDataValue(), true);
      value_.Mul(children_[1]->GetDataValue());
      return value_;
    case D::DIV:
      value_.Assign(children_[0]->GetDataValue(), true);
      value_.Division(children_[1]->GetDataValue());
      return value_;
    default:
      break;
  }
  // The functions occupy the enum range VOV..SQRT; any operator outside it is reported as unknown.
  if (op_ < D::VOV || op_ > D::SQRT) UnknownOperator(err::kUnknownArithmeticOp);
  Function(children_[0]->GetDataValue());
  return value_;
}

void ArithmeticNode::Function(const Variant& arg) {
  // A null argument gives a null of the node's declared result type.
  if (arg.IsNull()) {
    value_.Clear(AdvancedToBaseFieldType(GetDataType()));
    return;
  }
  if (op_ == D::VOV) {  // ABS keeps the argument's type
    value_.Assign(arg, true);
    // Negates when the value read as a double is negative.
    if (value_.AsDouble() < 0) value_.InvertValue();
    return;
  }
  if (op_ == D::SQR) {
    value_.Assign(arg, true);
    value_.Mul(arg);
    return;
  }
  const double x = arg.AsDouble();
  value_.Clear(BaseFieldType::Unknown);
  switch (op_) {
    case D::ACOS: value_.SetAsDouble(std::acos(x)); break;
    case D::ASIN: value_.SetAsDouble(std::asin(x)); break;
    case D::ATAN: value_.SetAsDouble(std::atan(x)); break;
    case D::COS: value_.SetAsDouble(std::cos(x)); break;
    case D::SIN: value_.SetAsDouble(std::sin(x)); break;
    case D::EXP: value_.SetAsDouble(std::exp(x)); break;
    case D::LOG: value_.SetAsDouble(std::log(x)); break;
    case D::SQRT: value_.SetAsDouble(std::sqrt(x)); break;
    // Results are converted to a 64-bit integer; NaN, infinities and out-of-range values raise the
    // overflow error.
    case D::CEIL: value_.SetAsInt64(ToInt64(std::ceil(x), "CEIL")); break;
    case D::FLOOR: value_.SetAsInt64(ToInt64(std::floor(x), "FLOOR")); break;
    case D::SIGN: value_.SetAsInteger(x > 0 ? 1 : (x < 0 ? -1 : 0)); break;
    case D::RAND: {
      // One generator per thread, seeded once, so concurrent evaluation needs no lock.
      static thread_local std::mt19937_64 generator{std::random_device{}()};
      const int64_t n = arg.AsInt64();
      // RAND(n) draws from 0 to min(n, INT32_MAX) - 1, so RAND(6) gives 0 to 5; n <= 0 gives 0.
      value_.SetAsInteger(n <= 0 ? 0
                                 : static_cast<int32_t>(std::uniform_int_distribution<int64_t>(
                                       0, std::min<int64_t>(n, INT32_MAX) - 1)(generator)));
      break;
    }
    case D::POWER: {
      // POWER and ROUND read their second child here, after the null check on the first.
      const Variant& y = children_[1]->GetDataValue();
      if (y.IsNull())
        value_.Clear(BaseFieldType::Double);
      else
        value_.SetAsDouble(std::pow(x, y.AsDouble()));
      break;
    }
    case D::ROUND: {
      if (children_.size() == 1) {
        // One-argument ROUND is half-even to a whole number: ROUND(2.5) gives 2, and the result is
        // 64-bit, matching GetDataType.
        value_.SetAsInt64(ToInt64(RoundTo(x, 0, RoundMode::HalfEven), FunctionName(op_)));
        break;
      }
      const Variant& d = children_[1]->GetDataValue();
      if (d.IsNull()) {
        value_.Clear(BaseFieldType::Double);
        break;
      }
      const int64_t digits = d.AsInt64();
      // Beyond 400 decimals either way every double rounds to itself or to zero.
      const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(digits, -400, 400));
      value_.SetAsDouble(RoundTo(x, clamped, round_mode_));
      break;
    }
    default:
      UnknownOperator(err::kUnknownArithmeticOp);
  }
}

// Must agree with the types that GetDataValue and Function set for each operator.
AdvancedFieldType ArithmeticNode::GetDataType() const {
  switch (op_) {
    case D::ADD:
    case D::SUB:
    case D::MUL:
    case D::DIV:
      return ChildrenType();
    case D::VOV:
    case D::SQR:
      return children_[0]->GetDataType();
    case D::CEIL:
    case D::FLOOR:
      return A::Largeint;
    case D::ROUND:
      return children_.size() == 1 ? A::Largeint : A::Double;
    case D::RAND:
    case D::SIGN:
      return A::Integer;
    default:
      return A::Double;
  }
}

int32_t ArithmeticNode::GetDataSize() const {
  // A string ADD is concatenation, so its size is the sum of its children's sizes.
  if (op_ == D::ADD && IsStringBaseType(AdvancedToBaseFieldType(GetDataType()))) {
    int32_t size = 0;
    for (auto& c : children_) size += c->GetDataSize();
    return size;
  }
  if (op_ == D::VOV || op_ == D::SQR) return children_[0]->GetDataSize();
  return ExprNode::GetDataSize();
}

}  // namespace vov
