/*
 * Wraps an expression tree for evaluation and inspection. GetValue and GetResult evaluate the
 * root; the shape queries check whether the tree is empty, a column, or has a column child.
 * MoveAndNodesToRoot flattens top-level conjunctions, and AssignRows binds the tree's columns.
 * CursorExpression binds an Expression to a cursor's rows once, then evaluates it per record by
 * pointing the row source at that record.
 */
#include "db/sql/expression.h"

#include "db/platform/exception.h"
#include "db/sql/expr_errors.h"

namespace vov {

const Variant& Expression::GetValue(bool true_false_null_logic) {
  if (!root_) throw Exception(err::kValueIsNullResult, "Value is Null");
  const Variant& v = root_->GetDataValue();
  // A null result maps to the member false_, so the reference returned stays valid after the call.
  if (v.IsNull() && !true_false_null_logic) {
    SetTruth(false_, Truth::False);
    return false_;
  }
  return v;
}

bool Expression::GetResult() { return GetValue(false).AsBoolean(); }

bool Expression::IsEmpty() const {
  if (!root_) return true;
  // A boolean node of any operator with no children counts as empty.
  return dynamic_cast<const BooleanNode*>(root_.get()) && root_->ChildCount() == 0;
}

bool Expression::IsField() const { return dynamic_cast<const FieldNode*>(root_.get()) != nullptr; }

bool Expression::IsFieldsExpression() const {
  if (IsField()) return true;
  if (!root_) return false;
  // Only the root and its direct children are checked; deeper columns are not seen.
  for (auto& c : root_->Children())
    if (dynamic_cast<const FieldNode*>(c.get())) return true;
  return false;
}

void Expression::GetFieldInfo(std::string* table_name, std::string* field_name) const {
  auto* f = dynamic_cast<const FieldNode*>(root_.get());
  if (!f) throw Exception(err::kNodeNotField, "Node is not a field");
  *table_name = f->TableName();
  *field_name = f->FieldName();
}

void Expression::MoveAndNodesToRoot() {
  if (!root_ || root_->Operator() != DataOperator::AND) return;
  // Flattening goes one level deep: the operands of a nested AND take its place in order, but an
  // AND nested inside those is moved as it stands.
  std::vector<ExprNodePtr> children = root_->ReleaseChildren();
  for (auto& c : children) {
    if (c->Operator() == DataOperator::AND && dynamic_cast<BooleanNode*>(c.get())) {
      for (auto& g : c->ReleaseChildren()) root_->AddChild(std::move(g));
    } else {
      root_->AddChild(std::move(c));
    }
  }
}

void Expression::AssignRows(RowSource* rows, RowSource* parent) {
  if (!root_) return;
  root_->AssignRows(rows, parent);
  // Prepare runs only after binding, so nodes can see the types of their bound columns.
  root_->Prepare();
}

AdvancedFieldType Expression::GetDataType() const {
  if (!root_) throw Exception(err::kNoExpressionType, "Cannot determine expression type");
  return root_->GetDataType();
}

int32_t Expression::GetDataSize() const { return root_ ? root_->GetDataSize() : 0; }

CursorExpression::CursorExpression(Cursor& cursor, std::unique_ptr<Expression> expression,
                                   RowSource* parent, const std::string& table_alias)
    : rows_(cursor), expression_(std::move(expression)) {
  rows_.SetTableAlias(table_alias);
  expression_->AssignRows(&rows_, parent);
}

bool CursorExpression::Evaluate(const uint8_t* record) {
  rows_.SetRecord(record);
  const bool r = expression_->GetResult();
  // The record is set only while evaluating, so the row source does not keep pointing at the
  // caller's buffer afterwards.
  rows_.SetRecord(nullptr);
  return r;
}

}  // namespace vov
