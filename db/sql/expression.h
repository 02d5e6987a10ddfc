#pragma once
// An expression: the root of a node tree with the options it was built with, evaluated against
// the row its columns were bound to.

#include <memory>
#include <string>

#include "db/engine/scan_condition.h"
#include "db/sql/cursor_row_source.h"
#include "db/sql/expr_nodes.h"

namespace vov {

class Expression {
 public:
  Expression() = default;
  explicit Expression(ExprNodePtr root) : root_(std::move(root)) {}

  ExprNode* Root() const { return root_.get(); }
  void SetRoot(ExprNodePtr root) { root_ = std::move(root); }
  ExprNodePtr ReleaseRoot() { return std::move(root_); }

  bool CaseInsensitive() const { return case_insensitive_; }
  void SetCaseInsensitive(bool v) { case_insensitive_ = v; }
  bool PartialKey() const { return partial_key_; }
  void SetPartialKey(bool v) { partial_key_ = v; }
  bool ThreeValueLogic() const { return three_value_logic_; }
  void SetThreeValueLogic(bool v) { three_value_logic_ = v; }

  // The root's value; without true_false_null_logic a null result reads as false.
  const Variant& GetValue(bool true_false_null_logic);
  // GetValue(false) as a truth; 30110 without a tree.
  bool GetResult();

  bool IsEmpty() const;
  bool IsField() const;
  bool IsFieldsExpression() const;
  // 30198 when the root is no column.
  void GetFieldInfo(std::string* table_name, std::string* field_name) const;
  // An AND at the root takes the operands of the AND nodes among its children, so it lists
  // every top-level conjunct.
  void MoveAndNodesToRoot();

  bool IsAggregated() const { return root_ && root_->IsAggregated(); }
  bool IsAggregatedCountAll() const { return root_ && root_->IsAggregatedCountAll(); }
  void Init() { if (root_) root_->Init(); }
  void Accumulate() { if (root_) root_->Accumulate(); }
  void SetCountAll(int64_t n) { if (root_) root_->SetCountAll(n); }
  // Binds the columns and fits constants to them.
  void AssignRows(RowSource* rows, RowSource* parent = nullptr);
  AdvancedFieldType GetDataType() const;
  int32_t GetDataSize() const;
  int32_t GetPrecision() const { return root_ ? root_->GetPrecision() : 0; }

 private:
  ExprNodePtr root_;
  Variant false_;
  bool case_insensitive_ = false;
  bool partial_key_ = false;
  bool three_value_logic_ = true;
};

// An expression bound to a cursor's records, as the cursor's filters and searches use it.
class CursorExpression : public ScanExpression {
 public:
  // The cursor, and the outer query's row when given, must outlive this object.
  CursorExpression(Cursor& cursor, std::unique_ptr<Expression> expression,
                   RowSource* parent = nullptr, const std::string& table_alias = "");
  bool Evaluate(const uint8_t* record) override;
  Expression& Expr() { return *expression_; }
  // The row the expression's columns of the cursor are bound to.
  const RowSource& Rows() const { return rows_; }

 private:
  CursorRowSource rows_;
  std::unique_ptr<Expression> expression_;
};

}  // namespace vov
