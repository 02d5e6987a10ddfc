// The planner hooks of the condition nodes: what a comparison, BETWEEN or AND says of the
// values one column may take, so that a scan can be limited to a key range of an index.

#include "db/engine/compare.h"
#include "db/sql/expr_nodes.h"

namespace vov {

namespace {

using D = DataOperator;

// The column node when `node` is a column of `rows` numbered `column`.
bool IsColumn(const ExprNode& node, const RowSource& rows, int32_t column) {
  const auto* field = dynamic_cast<const FieldNode*>(&node);
  return field && field->Source() == &rows && field->Column() == column;
}

// Whether `a` lies strictly beyond `b` on the side given by `above`; false when the two do not
// compare (then the bound already held is kept, which is never narrower than the truth).
bool Tighter(const Variant& a, const Variant& b, bool above, bool case_insensitive) {
  if (a.IsStringDataType() != b.IsStringDataType()) return false;
  CompareResult r;
  try {
    r = a.Compare(b, false, case_insensitive, false);
  } catch (...) {
    return false;
  }
  const int s = CompareFieldValuesSign(r);
  return above ? s < 0 : s > 0;
}

void NarrowLow(ColumnBounds& b, const Variant& v, bool inclusive, bool case_insensitive) {
  if (!b.has_low || Tighter(v, b.low, false, case_insensitive) ||
      (!inclusive && b.low_inclusive && !Tighter(b.low, v, false, case_insensitive))) {
    b.low = v;
    b.low_inclusive = inclusive;
    b.has_low = true;
  }
}

void NarrowHigh(ColumnBounds& b, const Variant& v, bool inclusive, bool case_insensitive) {
  if (!b.has_high || Tighter(v, b.high, true, case_insensitive) ||
      (!inclusive && b.high_inclusive && !Tighter(b.high, v, true, case_insensitive))) {
    b.high = v;
    b.high_inclusive = inclusive;
    b.has_high = true;
  }
}

// Bounds of one comparison; false when it gives none. Strings compared one way (case) cannot
// join bounds compared the other way.
bool Merge(ColumnBounds& into, const ColumnBounds& from, bool first) {
  const bool text = (from.has_low && from.low.IsStringDataType()) ||
                    (from.has_high && from.high.IsStringDataType());
  if (!first && text && into.case_insensitive != from.case_insensitive) return false;
  if (first) into.case_insensitive = from.case_insensitive;
  if (from.has_low) NarrowLow(into, from.low, from.low_inclusive, from.case_insensitive);
  if (from.has_high) NarrowHigh(into, from.high, from.high_inclusive, from.case_insensitive);
  into.equality = into.equality || from.equality;
  return true;
}

// A bound value computed once: a row-independent operand that is not null.
bool BoundValue(ExprNode& node, Variant& value) {
  if (!node.IsRowIndependent()) return false;
  value = node.GetDataValue();
  return !value.IsNull();
}

D Mirrored(D op) {
  switch (op) {
    case D::GT: return D::LT;
    case D::LT: return D::GT;
    case D::GE: return D::LE;
    case D::LE: return D::GE;
    default: return op;
  }
}

}  // namespace

bool ArithmeticNode::IsRowIndependent() const {
  if (op_ != D::ADD && op_ != D::SUB && op_ != D::MUL && op_ != D::DIV) return false;
  for (const ExprNodePtr& c : children_)
    if (!c->IsRowIndependent()) return false;
  return !children_.empty();
}

bool ComparisonNode::CanUseIndex(const RowSource& rows, int32_t column, ColumnBounds& bounds) {
  if (quantifier_ != Quantifier::UNDEFINED || partial_key_ || children_.size() != 2) return false;
  D op = op_;
  ExprNode* other = nullptr;
  if (IsColumn(*children_[0], rows, column)) {
    other = children_[1].get();
  } else if (IsColumn(*children_[1], rows, column)) {
    other = children_[0].get();
    op = Mirrored(op);
  } else {
    return false;
  }
  ColumnBounds b;
  b.case_insensitive = case_insensitive_;
  Variant value;
  // A null on either side never satisfies a three-valued comparison; two-valued, a null equals
  // a null and lies below every value, which a range over values would not keep.
  if (!three_valued_ || !BoundValue(*other, value)) return false;
  switch (op) {
    case D::EQ:
      b.low = b.high = value;
      b.has_low = b.has_high = b.low_inclusive = b.high_inclusive = b.equality = true;
      break;
    case D::GT:
    case D::GE:
      b.low = value;
      b.has_low = true;
      b.low_inclusive = op == D::GE;
      break;
    case D::LT:
    case D::LE:
      b.high = value;
      b.has_high = true;
      b.high_inclusive = op == D::LE;
      break;
    default:
      return false;
  }
  return Merge(bounds, b, !bounds.has_low && !bounds.has_high);
}

bool BooleanNode::CanUseIndex(const RowSource& rows, int32_t column, ColumnBounds& bounds) {
  if (op_ == D::AND) {
    bool any = false;
    for (const ExprNodePtr& c : children_) any = c->CanUseIndex(rows, column, bounds) || any;
    return any;
  }
  if (op_ != D::BETWEEN || children_.size() != 3 || !IsColumn(*children_[0], rows, column))
    return false;
  ColumnBounds b;
  b.case_insensitive = true;  // BETWEEN compares text ignoring case
  if (!BoundValue(*children_[1], b.low) || !BoundValue(*children_[2], b.high)) return false;
  b.has_low = b.has_high = b.low_inclusive = b.high_inclusive = true;
  return Merge(bounds, b, !bounds.has_low && !bounds.has_high);
}

}  // namespace vov
