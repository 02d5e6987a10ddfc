// A table operator's filter narrowed to a key range: terms comparing the first column of an
// index with a constant bound the index's range, so a lookup by key reads a few records
// instead of the table. The filter stays whole: the range only skips records it would refuse.

#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/platform/collation.h"
#include "db/sql/ao_table.h"

namespace vov {
namespace {

// The pointers refer to constants inside the filter's expression tree, so they stay valid only
// while that filter exists.
struct KeyBounds {
  const Variant* low = nullptr;
  const Variant* high = nullptr;
};

// Whether a constant may bound the column: the same family of values, never null.
bool Comparable(const Variant& value, BaseFieldType column) {
  // A null never bounds a key. Only integer and string columns get bounds, and only from a
  // constant of the same family; any other column type yields no range.
  if (value.IsNull()) return false;
  if (IsIntegerBaseType(column)) return IsIntegerBaseType(value.DataType());
  if (IsStringBaseType(column)) return IsStringBaseType(value.DataType());
  return false;
}

// An unqualified name matches. A qualifier is compared with the alias when the operator has one,
// otherwise with the table name.
bool IsColumn(const ExprNode* node, const std::string& column, const AO& ao) {
  auto* field = dynamic_cast<const FieldNode*>(node);
  if (!field || !SameNameIgnoringCase(field->FieldName(), column)) return false;
  const std::string& table = field->TableName();
  if (table.empty()) return true;
  return ao.TableAlias().empty() ? SameNameIgnoringCase(table, ao.TableName())
                                 : SameNameIgnoringCase(table, ao.TableAlias());
}

const Variant* ConstantOf(const ExprNode* node, BaseFieldType column) {
  auto* constant = dynamic_cast<const ConstNode*>(node);
  return constant && Comparable(constant->Value(), column) ? &constant->Value() : nullptr;
}

// Bounds (inclusive, which keeps the range a superset however keys are cut) from one term.
void TermBounds(const ExprNode* term, const std::string& column, BaseFieldType type,
                const AO& ao, KeyBounds& bounds) {
  if (auto* cmp = dynamic_cast<const ComparisonNode*>(term)) {
    // Quantified comparisons (ANY, ALL, SOME) and comparisons without exactly two operands give no
    // bound.
    if (cmp->GetQuantifier() != Quantifier::UNDEFINED || cmp->ChildCount() != 2) return;
    DataOperator op = cmp->Operator();
    const ExprNode* a = cmp->Child(0);
    const ExprNode* b = cmp->Child(1);
    if (!IsColumn(a, column, ao)) {
      // With the column on the right, the operands are swapped and the comparison mirrored: for
      // example, 5 < id becomes id > 5, a low bound of 5.
      std::swap(a, b);
      if (op == DataOperator::GT) op = DataOperator::LT;
      else if (op == DataOperator::LT) op = DataOperator::GT;
      else if (op == DataOperator::GE) op = DataOperator::LE;
      else if (op == DataOperator::LE) op = DataOperator::GE;
    }
    if (!IsColumn(a, column, ao)) return;
    const Variant* value = ConstantOf(b, type);
    if (!value) return;
    // Each term overwrites the bounds set by earlier terms. For id > 7 AND id > 3 the low bound
    // ends as 3, which is wider than the filter needs but still contains every row it accepts.
    if (op == DataOperator::EQ) bounds.low = bounds.high = value;
    if (op == DataOperator::GT || op == DataOperator::GE) bounds.low = value;
    if (op == DataOperator::LT || op == DataOperator::LE) bounds.high = value;
    return;
  }
  // BETWEEN gives both bounds; an end that is not a usable constant leaves that side as before.
  if (term->Operator() == DataOperator::BETWEEN && term->ChildCount() == 3 &&
      IsColumn(term->Child(0), column, ao)) {
    const Variant* low = ConstantOf(term->Child(1), type);
    const Variant* high = ConstantOf(term->Child(2), type);
    if (low) bounds.low = low;
    if (high) bounds.high = high;
  }
}

}  // namespace

void AOTable::ApplyKeyRange(LocalCursor& table, const Expression& filter) {
  const ExprNode* root = filter.Root();
  if (!root) return;
  std::vector<const ExprNode*> terms;
  // Only a top-level AND is split into terms. Any other root is one term, so a root of OR gives no
  // bound.
  if (root->Operator() == DataOperator::AND) {
    for (const auto& child : root->Children()) terms.push_back(child.get());
  } else {
    terms.push_back(root);
  }
  const IndexDefs& indexes = table.IndexDefsCopy();
  const FieldDefs& fields = table.GetFieldDefs();
  for (int i = 0; i < indexes.DefCount(); ++i) {
    const IndexDef* index = indexes.Index(i);
    if (index->ColumnCount() == 0) continue;
    const IndexColumn& first = index->Column(0);
    // An index whose first column is descending or case-insensitive is skipped, since its key
    // order need not match the order of the constant bounds.
    if (first.descending || first.case_insensitive) continue;
    int32_t field_no = -1;
    for (int f = 0; f < fields.DefCount() && field_no < 0; ++f)
      if (SameNameIgnoringCase(fields.Field(f)->Name(), first.field_name)) field_no = f;
    if (field_no < 0) continue;
    const BaseFieldType type = fields.Field(field_no)->BaseType();
    KeyBounds bounds;
    for (const ExprNode* term : terms) TermBounds(term, first.field_name, type, *this, bounds);
    // The first index whose leading column receives a bound is used, and later indexes are not
    // tried.
    if (!bounds.low && !bounds.high) continue;
    table.SetIndexName(index->Name());
    // If the cursor did not take the index, no range is applied and no other index is tried.
    if (!table.IsIndexApplied()) return;
    std::vector<uint8_t> start = table.AllocateKeyRecordBuffer();
    std::vector<uint8_t> end = table.AllocateKeyRecordBuffer();
    table.InternalInitKeyBuffer(start.data());
    table.InternalInitKeyBuffer(end.data());
    if (bounds.low) table.SetFieldValue(*bounds.low, field_no, true, start.data());
    if (bounds.high) table.SetFieldValue(*bounds.high, field_no, true, end.data());
    // A missing bound leaves its key buffer as initialised. The counts of 1 or 0 tell the range
    // how many leading key fields are set at each end, so 0 leaves that end open.
    table.ApplyRange(start.data(), end.data(), bounds.low ? 1 : 0, bounds.high ? 1 : 0, false,
                     false);
    return;
  }
}

}  // namespace vov
