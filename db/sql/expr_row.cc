/*
 * Evaluates row-value comparisons and membership tests. Evaluate gathers the left row from the
 * first width_ children, and RightRows supplies the right rows, either from a subquery's AllRows
 * or built from the remaining children into listed_. IN and NOTIN then test each right row for
 * equality, while the other operators compare with the single right row. Compare works pair by
 * pair through ComparisonNode::Apply, always three-valued, case-sensitive and without partial
 * keys. GetDataValue stores the resulting truth in value_.
 */
#include <string>
#include <vector>

#include "db/platform/exception.h"
#include "db/sql/expr_errors.h"
#include "db/sql/expr_nodes.h"

namespace vov {

using D = DataOperator;

namespace {

// Raises kRowWidths with both widths; noreturn, so callers need no value after the call.
[[noreturn]] void WidthsDiffer(size_t left, size_t right) {
  throw Exception(err::kRowWidths, "Error - different list lengths. L1 = %d, L2 = %d",
                  {int64_t(left), int64_t(right)});
}

}  // namespace

Truth RowValueNode::Compare(D op, const std::vector<Variant>& left,
                            const std::vector<Variant>& right) {
  // Both rows must have the same width; for example (1,2) against (1,2,3) raises with L1 = 2, L2 =
  // 3.
  if (left.size() != right.size()) WidthsDiffer(left.size(), right.size());
  const size_t n = left.size();
  if (op == D::EQ || op == D::NE) {
    // Equal when every pair is; a false pair decides even beside an unknown one.
    bool unknown = false;
    // Example: (1,NULL) = (2,5) gives False at the first pair despite the unknown second pair;
    // (1,NULL) = (1,5) gives Unknown.
    for (size_t k = 0; k < n; ++k) {
      const Truth t = ComparisonNode::Apply(D::EQ, left[k], right[k], true, false, false);
      if (t == Truth::False) return op == D::EQ ? Truth::False : Truth::True;
      unknown = unknown || t == Truth::Unknown;
    }
    if (unknown) return Truth::Unknown;
    return op == D::EQ ? Truth::True : Truth::False;
  }
  // Ordered lexicographically: the first pair that differs decides, strictly; the last pair
  // decides with the operator itself. An unknown pair before that makes the whole unknown.
  const D strict = (op == D::LT || op == D::LE) ? D::LT : D::GT;
  // Example: (1,5) <= (1,7) finds the first pair equal, so the last pair decides 5 <= 7, giving
  // True; (1,9) <= (2,0) decides at once by 1 < 2, giving True.
  for (size_t k = 0; k + 1 < n; ++k) {
    const Truth eq = ComparisonNode::Apply(D::EQ, left[k], right[k], true, false, false);
    if (eq == Truth::Unknown) return Truth::Unknown;
    if (eq == Truth::False)
      return ComparisonNode::Apply(strict, left[k], right[k], true, false, false);
  }
  return ComparisonNode::Apply(op, left[n - 1], right[n - 1], true, false, false);
}

const std::vector<std::vector<Variant>>& RowValueNode::RightRows() {
  // The child right after the left row decides the source: a subquery node supplies its rows, and
  // its column count must equal width_.
  if (auto* sub = dynamic_cast<SubqueryNode*>(children_[width_].get())) {
    if (static_cast<size_t>(sub->FieldCount()) != width_)
      WidthsDiffer(width_, static_cast<size_t>(sub->FieldCount()));
    return sub->AllRows();
  }
  // Otherwise the children after the left row are read as consecutive rows of width_ values; for
  // example, width 2 with 6 further children gives 3 rows.
  const size_t count = (children_.size() - width_) / width_;
  listed_.resize(count);
  for (size_t r = 0; r < count; ++r) {
    listed_[r].resize(width_);
    for (size_t k = 0; k < width_; ++k)
      listed_[r][k].Assign(children_[width_ + r * width_ + k]->GetDataValue(), true);
  }
  return listed_;
}

Truth RowValueNode::Evaluate() {
  left_.resize(width_);
  // The left row is read into left_ first, so Compare can take it as one vector.
  for (size_t k = 0; k < width_; ++k) left_[k].Assign(children_[k]->GetDataValue(), true);
  const std::vector<std::vector<Variant>>& rows = RightRows();
  // IN is True at the first equal row; otherwise it is Unknown if any row compared Unknown, else
  // False, and NOTIN gives the opposite. Example: (1,2) IN ((1,NULL),(3,4)) gives Unknown.
  if (op_ == D::IN || op_ == D::NOTIN) {
    bool unknown = false;
    for (const std::vector<Variant>& row : rows) {
      const Truth t = Compare(D::EQ, left_, row);
      if (t == Truth::True) return op_ == D::IN ? Truth::True : Truth::False;
      unknown = unknown || t == Truth::Unknown;
    }
    if (unknown) return Truth::Unknown;
    return op_ == D::IN ? Truth::False : Truth::True;
  }
  // A row subquery stands for one row: none reads as a row of nulls, more is an error.
  if (rows.size() > 1) throw Exception(err::kSubqueryManyRows, "Subquery must have only one row");
  if (rows.empty()) return Truth::Unknown;
  switch (op_) {
    case D::EQ: case D::NE: case D::LT: case D::GT: case D::LE: case D::GE:
      return Compare(op_, left_, rows[0]);
    default:
      // Any other operator goes to UnknownOperator with kUnknownComparisonOp.
      UnknownOperator(err::kUnknownComparisonOp);
  }
}

const Variant& RowValueNode::GetDataValue() {
  SetTruth(value_, Evaluate());
  return value_;
}

}  // namespace vov
