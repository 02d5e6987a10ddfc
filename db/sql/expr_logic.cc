// Comparisons and the boolean operators, in SQL's three-valued logic.

#include <cstring>

#include "db/engine/compare.h"
#include "db/engine/type_promotion.h"
#include "db/platform/exception.h"
#include "db/sql/expr_errors.h"
#include "db/sql/expr_nodes.h"

namespace vov {

namespace {

using D = DataOperator;

// Three-valued negation: Unknown stays Unknown and only True and False swap, so NOT applied to a
// null condition is still unknown.
Truth Not(Truth t) {
  return t == Truth::Unknown ? Truth::Unknown : (t == Truth::True ? Truth::False : Truth::True);
}

// Whether a value's bytes end in their own terminator, so they can be compared in place.
bool TerminatedInPlace(const Variant& v) {
  // Blob, Bytes and VarBytes values answer false because raw bytes carry no terminator to stop at;
  // every other non-string type answers true and is compared straight from its bytes.
  const BaseFieldType t = v.DataType();
  if (IsBlobBaseType(t) || t == BaseFieldType::Bytes || t == BaseFieldType::VarBytes) return false;
  if (!IsStringBaseType(t)) return true;
  const int32_t n = v.DataSize();
  const uint8_t* p = v.pData();
  // A wide string needs an even size of at least two bytes whose last two bytes are zero, so size
  // 6 ending in 0,0 passes and size 5 fails.
  if (IsWideStringBaseType(t)) return n >= 2 && n % 2 == 0 && p[n - 1] == 0 && p[n - 2] == 0;
  return n >= 1 && p[n - 1] == 0;
}

// Gives the sign of the comparison (negative, zero or positive). The fast path compares raw bytes
// with no copies; nulls and values that fail TerminatedInPlace go through Variant::Compare.
int CompareSign(const Variant& l, const Variant& r, bool case_insensitive, bool partial_key) {
  // The common case, two values of plain data forms, needs no copies.
  if (!l.IsNull() && !r.IsNull() && TerminatedInPlace(l) && TerminatedInPlace(r)) {
    // With partial_key the right value's character count is passed as the length, so only that
    // many characters are compared; -1 compares the whole values.
    const int32_t length = partial_key ? CharacterCountOf(r.pData(), r.DataType()) : -1;
    return CompareFieldValuesSign(CompareFieldValues(l.pData(), r.pData(), l.DataType(),
                                                     r.DataType(), case_insensitive, length,
                                                     false, false));
  }
  return CompareFieldValuesSign(l.Compare(r, false, case_insensitive, partial_key));
}

}  // namespace

// The accepted range follows the enum order EQ, NE, GT, LT, GE, LE; any other operator throws
// through UnknownOperator.
ComparisonNode::ComparisonNode(DataOperator op, bool three_valued, Quantifier quantifier)
    : ExprNode(op), three_valued_(three_valued), quantifier_(quantifier) {
  if (op < D::EQ || op > D::LE) UnknownOperator(err::kUnknownComparisonOp);
}

// Shared by BETWEEN, IN and the quantified forms as well as by this node, so it takes the operator
// and flags as arguments instead of reading members.
Truth ComparisonNode::Apply(DataOperator op, const Variant& left, const Variant& right,
                            bool three_valued, bool case_insensitive, bool partial_key) {
  // Without three_valued a null is not special here: it reaches CompareSign and is ordered by
  // Variant::Compare.
  if (three_valued && (left.IsNull() || right.IsNull())) return Truth::Unknown;
  const int s = CompareSign(left, right, case_insensitive, partial_key);
  bool r = false;
  switch (op) {
    case D::EQ: r = s == 0; break;
    case D::NE: r = s != 0; break;
    case D::GT: r = s > 0; break;
    case D::LT: r = s < 0; break;
    case D::GE: r = s >= 0; break;
    case D::LE: r = s <= 0; break;
    // Reachable when a caller passes an operator outside EQ..LE, since this function does not go
    // through the constructor's check.
    default:
      throw Exception(err::kUnknownComparisonOp, "Unknown operator: '%s'", {OperatorName(op)});
  }
  return r ? Truth::True : Truth::False;
}

// Runs after the children are prepared and only for a two-child comparison of a constant with a
// bound column.
void ComparisonNode::Prepare() {
  ExprNode::Prepare();
  if (children_.size() != 2) return;
  // Both orders are tried: i = 0 checks constant = column, and i = 1 checks column = constant.
  for (int i = 0; i < 2; ++i) {
    auto* c = dynamic_cast<ConstNode*>(children_[static_cast<size_t>(i)].get());
    auto* f = dynamic_cast<FieldNode*>(children_[static_cast<size_t>(1 - i)].get());
    if (!c || !f || !f->IsBound()) continue;
    const AdvancedFieldType t = f->GetDataType();
    // For Char, String and Guid columns a wide constant is narrowed to ANSI, so the comparison
    // sees both sides in the narrow form.
    if (t == AdvancedFieldType::Char || t == AdvancedFieldType::String ||
        t == AdvancedFieldType::Guid)
      c->ReduceToAnsi();
  }
}

// Handles comparisons with ALL or ANY; the second child is taken to be a SubqueryNode without a
// check.
Truth ComparisonNode::Quantified(const Variant& left) {
  auto* sub = static_cast<SubqueryNode*>(children_[1].get());
  const std::vector<Variant>& values = sub->FirstColumn();
  const bool all = quantifier_ == Quantifier::ALL;
  // An empty subquery decides the result before the null test, so a null left value still gives
  // True for ALL and False for ANY.
  if (values.empty()) return all ? Truth::True : Truth::False;
  if (left.IsNull()) return Truth::Unknown;
  bool unknown = false;
  for (const Variant& v : values) {
    // Forced three-valued, so a null row in the subquery gives Unknown, and partial-key matching
    // is off.
    const Truth t = Apply(op_, left, v, true, case_insensitive_, false);
    // ALL stops at the first False and ANY stops at the first True; Unknowns are only remembered.
    if (t == Truth::Unknown)
      unknown = true;
    else if (all && t == Truth::False)
      return Truth::False;
    else if (!all && t == Truth::True)
      return Truth::True;
  }
  // Example: 2 = ANY over {1, NULL} compares False, then Unknown, and finds no True, so the result
  // is Unknown.
  if (unknown) return Truth::Unknown;
  return all ? Truth::True : Truth::False;
}

const Variant& ComparisonNode::GetDataValue() {
  const Variant& left = children_[0]->GetDataValue();
  Truth t;
  if (quantifier_ != Quantifier::UNDEFINED) {
    t = Quantified(left);
  } else {
    const Variant& right = children_[1]->GetDataValue();
    t = Apply(op_, left, right, three_valued_, case_insensitive_, partial_key_);
  }
  // The outcome is stored as a Logical value; Unknown becomes a null.
  SetTruth(value_, t);
  return value_;
}

const Variant& BooleanNode::GetDataValue() {
  SetTruth(value_, Evaluate());
  return value_;
}

Truth BooleanNode::Evaluate() {
  switch (op_) {
    case D::NOT:
      return Not(TruthOf(children_[0]->GetDataValue()));
    // Stops at the first False without evaluating later children. NULL AND FALSE is False, and
    // NULL AND TRUE is Unknown.
    case D::AND: {
      bool unknown = false;
      for (auto& c : children_) {
        const Truth t = TruthOf(c->GetDataValue());
        if (t == Truth::False) return Truth::False;
        unknown = unknown || t == Truth::Unknown;
      }
      return unknown ? Truth::Unknown : Truth::True;
    }
    // Mirrors AND: it stops at the first True. NULL OR TRUE is True, and NULL OR FALSE is Unknown.
    case D::OR: {
      bool unknown = false;
      for (auto& c : children_) {
        const Truth t = TruthOf(c->GetDataValue());
        if (t == Truth::True) return Truth::True;
        unknown = unknown || t == Truth::Unknown;
      }
      return unknown ? Truth::Unknown : Truth::False;
    }
    case D::IN:
      return In();
    case D::NOTIN:
      // Negating keeps Unknown, so 2 NOT IN (1, NULL) is Unknown, not True.
      return Not(In());
    case D::EXISTS:
      // EXISTS looks only at whether a row exists, so it is never Unknown.
      return static_cast<SubqueryNode*>(children_[0].get())->HasRows() ? Truth::True
                                                                       : Truth::False;
    case D::BETWEEN:
    case D::NOTBETWEEN: {
      const Variant& v = children_[0]->GetDataValue();
      const Variant& low = children_[1]->GetDataValue();
      const Variant& high = children_[2]->GetDataValue();
      // Both bound tests are always three-valued and case-insensitive, whatever the node's own
      // flags are.
      const Truth ge = ComparisonNode::Apply(D::GE, v, low, true, true, false);
      const Truth le = ComparisonNode::Apply(D::LE, v, high, true, true, false);
      Truth t = Truth::True;
      // False wins over Unknown: 5 BETWEEN 7 AND NULL is False because 5 >= 7 fails.
      if (ge == Truth::False || le == Truth::False)
        t = Truth::False;
      else if (ge == Truth::Unknown || le == Truth::Unknown)
        t = Truth::Unknown;
      return op_ == D::BETWEEN ? t : Not(t);
    }
    case D::LIKE:
      return Like();
    case D::NOTLIKE:
      return Not(Like());
    // The null tests and the truth tests below never yield Unknown; IS TRUE and IS FALSE treat a
    // null as not matching.
    case D::ISNULL:
      return children_[0]->GetDataValue().IsNull() ? Truth::True : Truth::False;
    case D::ISNOTNULL:
      return children_[0]->GetDataValue().IsNull() ? Truth::False : Truth::True;
    case D::TRUE_:
      return TruthOf(children_[0]->GetDataValue()) == Truth::True ? Truth::True : Truth::False;
    case D::FALSE_:
      return TruthOf(children_[0]->GetDataValue()) == Truth::False ? Truth::True : Truth::False;
    default:
      UnknownOperator(err::kUnknownBooleanOp);
  }
}

// Children after the first are list items, or subqueries whose whole first column is tested.
Truth BooleanNode::In() {
  const Variant& left = children_[0]->GetDataValue();
  // A null left value gives Unknown even when the list is empty.
  if (left.IsNull()) return Truth::Unknown;
  bool unknown = false;
  auto test = [&](const Variant& v) {
    // Each item is compared three-valued and always case-insensitively.
    const Truth t = ComparisonNode::Apply(D::EQ, left, v, true, true, false);
    unknown = unknown || t == Truth::Unknown;
    return t == Truth::True;
  };
  for (size_t i = 1; i < children_.size(); ++i) {
    if (auto* sub = dynamic_cast<SubqueryNode*>(children_[i].get())) {
      for (const Variant& v : sub->FirstColumn())
        if (test(v)) return Truth::True;
    } else if (test(children_[i]->GetDataValue())) {
      return Truth::True;
    }
  }
  return unknown ? Truth::Unknown : Truth::False;
}

Truth BooleanNode::Like() {
  const Variant& text = children_[0]->GetDataValue();
  const Variant& pattern = children_[1]->GetDataValue();
  // Only a null pattern gives Unknown.
  if (pattern.IsNull()) return Truth::Unknown;
  // A common non-string type of the two arguments raises kLikeNotString.
  const BaseFieldType common = PromoteBaseTypes(text.DataType(), pattern.DataType(), false);
  if (!IsStringBaseType(common))
    throw Exception(err::kLikeNotString, "Not string argument in function '%s'",
                    {std::string("LIKE")});
  // The common type decides whether both pattern and text are converted from UTF-16 units or from
  // the ANSI form into UTF-32.
  const bool wide = IsWideStringBaseType(common);
  std::u32string p;
  if (wide)
    AppendUnits(pattern.AsWideString(), &p);
  else
    AppendCodePoints(pattern.AsAnsiString(), &p);
  // The compiled pattern is cached and rebuilt only when the pattern text or the case flag
  // changes, so a constant pattern is compiled once per node.
  if (!like_ || p != last_pattern_ || last_case_insensitive_ != case_insensitive_) {
    char32_t escape = 0;
    // Only the first character of escape_ is used; 0 is passed when there is none.
    if (!escape_.empty()) escape = escape_[0];
    like_ = std::make_unique<LikePattern>(p, escape, case_insensitive_);
    last_pattern_ = std::move(p);
    last_case_insensitive_ = case_insensitive_;
  }
  // A null text is matched as the empty text.
  text_.clear();
  if (!text.IsNull()) {
    if (wide)
      AppendUnits(text.AsWideString(), &text_);
    else if (IsStringBaseType(text.DataType()) && !IsWideStringBaseType(text.DataType()) &&
             TerminatedInPlace(text))
      AppendCodePoints(std::string_view(reinterpret_cast<const char*>(text.pData())),
                       &text_);
    else
      AppendCodePoints(text.AsAnsiString(), &text_);
  }
  return like_->Matches(text_) ? Truth::True : Truth::False;
}

}  // namespace vov
