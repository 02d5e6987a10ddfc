#pragma once
// The node classes of an expression tree: constants, columns, comparisons and the boolean
// operators, arithmetic and numeric functions, string, date, cast, CASE/COALESCE, aggregate,
// system and BLOB functions, and subqueries.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/sql/date_formater.h"
#include "db/sql/expr_node.h"
#include "db/sql/like_matcher.h"

namespace vov {

class ConstNode : public ExprNode {
 public:
  explicit ConstNode(Variant value);
  const Variant& GetDataValue() override { return value_; }
  const Variant& Value() const { return value_; }
  void SetValue(Variant v) { value_ = std::move(v); }
  // Wide text compared with an 8-bit column becomes 8-bit text (its common form).
  void ReduceToAnsi();
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool IsRowIndependent() const override { return true; }
};

class FieldNode : public ExprNode {
 public:
  // `table` is empty for an unqualified name.
  FieldNode(std::string table, std::string name);
  const Variant& GetDataValue() override;
  void AssignRows(RowSource* rows, RowSource* parent) override;
  bool CanBeAssigned(const RowSource& rows) const override;
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  const std::string& TableName() const { return table_; }
  const std::string& FieldName() const { return name_; }
  bool IsBound() const { return source_ != nullptr; }
  // The row source the column is bound to (none before binding) and its column there.
  const RowSource* Source() const { return source_; }
  int32_t Column() const { return column_; }

 private:
  std::string table_;
  std::string name_;
  RowSource* source_ = nullptr;  // not owned
  int32_t column_ = -1;
};

class SubqueryNode;

// = <> > < >= <=, plain or quantified over a subquery (the second child).
class ComparisonNode : public ExprNode {
 public:
  ComparisonNode(DataOperator op, bool three_valued, Quantifier quantifier = Quantifier::UNDEFINED);
  const Variant& GetDataValue() override;
  void Prepare() override;
  AdvancedFieldType GetDataType() const override { return AdvancedFieldType::Boolean; }
  int32_t GetDataSize() const override { return 0; }
  bool ThreeValued() const { return three_valued_; }
  void SetThreeValued(bool v) { three_valued_ = v; }
  Quantifier GetQuantifier() const { return quantifier_; }
  bool CanUseIndex(const RowSource& rows, int32_t column, ColumnBounds& bounds) override;

  // The truth of `left op right`; null operands give Unknown when three-valued.
  static Truth Apply(DataOperator op, const Variant& left, const Variant& right, bool three_valued,
                     bool case_insensitive, bool partial_key);

 private:
  Truth Quantified(const Variant& left);
  bool three_valued_;
  Quantifier quantifier_;
};

// NOT AND OR IN NOTIN EXISTS BETWEEN NOTBETWEEN LIKE NOTLIKE ISNULL ISNOTNULL and the truth
// tests TRUE_ (IS TRUE) and FALSE_ (IS FALSE).
class BooleanNode : public ExprNode {
 public:
  explicit BooleanNode(DataOperator op) : ExprNode(op) {}
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override { return AdvancedFieldType::Boolean; }
  int32_t GetDataSize() const override { return 0; }
  // The escape character of LIKE (none when empty).
  void SetEscape(std::u16string escape) { escape_ = std::move(escape); }
  // BETWEEN bounds its column; AND narrows by every term that does.
  bool CanUseIndex(const RowSource& rows, int32_t column, ColumnBounds& bounds) override;

 private:
  Truth Evaluate();
  Truth In();
  Truth Like();
  std::u16string escape_;
  // The last pattern compiled, kept while the pattern stays the same.
  std::u32string last_pattern_;
  bool last_case_insensitive_ = false;
  std::unique_ptr<LikePattern> like_;
  std::u32string text_;  // scratch
};

// + - * / and the numeric functions ABS (doVOV) .. SQRT, POWER, ROUND.
class ArithmeticNode : public ExprNode {
 public:
  explicit ArithmeticNode(DataOperator op) : ExprNode(op) {}
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  void SetRoundMode(RoundMode mode) { round_mode_ = mode; }
  // + - * / of row-independent operands (never the functions: RAND differs per call).
  bool IsRowIndependent() const override;
  // A left-associative chain kept flat: (((c0 op1 c1) op2 c2) ...), where every op is + or -
  // in an ADD node and * or / in a MUL node.
  void AddStep(DataOperator op, ExprNodePtr operand);

 private:
  void Function(const Variant& arg);
  void Apply(DataOperator op, const Variant& operand);
  RoundMode round_mode_ = RoundMode::HalfEven;
  std::vector<DataOperator> steps_;  // the operator before each child after the first
};

// x rounded at `digits` decimals (negative: tens, hundreds ...) in `mode`.
double RoundTo(double x, int32_t digits, RoundMode mode);

// || and UPPER LOWER TRIM LTRIM RTRIM LENGTH POS SUBSTRING.
class StringFunctionNode : public ExprNode {
 public:
  explicit StringFunctionNode(DataOperator op) : ExprNode(op) {}
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
};

// SYSDATE CURRENT_DATE CURRENT_TIME TODATE TOSTRING EXTRACT.
class DateFunctionNode : public ExprNode {
 public:
  explicit DateFunctionNode(DataOperator op) : ExprNode(op) {}
  // TODATE and TOSTRING.
  void SetFormat(const std::string& format);
  void SetExtractField(DateTimeExtractField f) { extract_ = f; }
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  // The clock SYSDATE and its kin read (local time); tests set a fixed one.
  static void SetClock(std::function<DateTime()> clock);

 private:
  std::unique_ptr<DateFormater> formater_;
  DateTimeExtractField extract_ = DateTimeExtractField::Year;
};

// CAST(value AS type [(size)]): the size expression, when given, is the second child.
class CastNode : public ExprNode {
 public:
  // Raises 30077 for a type no value converts to.
  explicit CastNode(AdvancedFieldType type);
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override { return type_; }
  int32_t GetDataSize() const override;

 private:
  int32_t SizeLimit();
  AdvancedFieldType type_;
};

// Simple CASE (input, then WHEN/THEN pairs), searched CASE (WHEN/THEN pairs) and COALESCE.
class CaseNode : public ExprNode {
 public:
  enum class Kind : uint8_t { Simple, Searched, Coalesce };
  explicit CaseNode(Kind kind) : kind_(kind) {}
  // Children are kept in this order: [input], when1, then1, when2, then2 ..., [else].
  void SetInput(ExprNodePtr input);
  void AddWhen(ExprNodePtr when, ExprNodePtr then);
  void SetElse(ExprNodePtr otherwise);
  void AddCoalesce(ExprNodePtr value) { AddChild(std::move(value)); }
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;

 private:
  Kind kind_;
  ExprNode* input_ = nullptr;
  std::vector<std::pair<ExprNode*, ExprNode*>> whens_;
  ExprNode* else_ = nullptr;
};

// SUM AVG MIN MAX COUNT COUNTALL, optionally over distinct values.
class AggregatedNode : public ExprNode {
 public:
  AggregatedNode(DataOperator op, bool distinct);
  const Variant& GetDataValue() override;
  bool IsAggregated() const override { return true; }
  bool IsAggregatedCountAll() const override { return op_ == DataOperator::COUNTALL; }
  void Init() override;
  void Accumulate() override;
  void SetCountAll(int64_t record_count) override;
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool Distinct() const { return distinct_; }

 private:
  struct Less {
    bool operator()(const Variant& a, const Variant& b) const;
  };
  bool distinct_;
  int64_t count_ = 0;
  int64_t int_sum_ = 0;
  double float_sum_ = 0;
  bool float_sum_used_ = false;
  Variant best_;  // MIN / MAX
  std::set<Variant, Less> seen_;
};

// LASTAUTOINC and ROWNUM.
class SystemNode : public ExprNode {
 public:
  // ROWNUM.
  SystemNode();
  // LASTAUTOINC: `last_value` reads the column's last auto-increment value.
  SystemNode(AdvancedFieldType column_type, std::function<int64_t()> last_value);
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override { return 0; }

 private:
  AdvancedFieldType column_type_ = AdvancedFieldType::Integer;
  std::function<int64_t()> last_value_;
  int32_t row_num_ = 0;
};

// MIMETOBIN('text').
class BlobNode : public ExprNode {
 public:
  BlobNode() : ExprNode(DataOperator::MIMETOBIN) {}
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override { return AdvancedFieldType::String; }
  int32_t GetDataSize() const override;
};

// A subquery: a scalar value (first column of its only row) or the rows that IN, EXISTS and
// quantified comparisons read. The rows of a subquery that is not correlated are read once.
class SubqueryNode : public ExprNode {
 public:
  SubqueryNode(std::unique_ptr<SubqueryRows> rows, bool must_have_one_field,
               bool must_have_one_row);
  const Variant& GetDataValue() override;
  void AssignRows(RowSource* rows, RowSource* parent) override;
  AdvancedFieldType GetDataType() const override;
  int32_t GetDataSize() const override;
  // The first-column values of every row (read again when correlated).
  const std::vector<Variant>& FirstColumn();
  // Every row with all its columns (read again when correlated).
  const std::vector<std::vector<Variant>>& AllRows();
  int32_t FieldCount() const { return rows_->FieldCount(); }
  bool HasRows();

 private:
  void CheckFieldCount() const;
  std::unique_ptr<SubqueryRows> rows_;
  bool must_have_one_field_;
  bool must_have_one_row_;
  bool read_ = false;
  bool all_read_ = false;
  std::vector<Variant> first_column_;
  std::vector<std::vector<Variant>> all_rows_;
};

// A row of values compared with another row or with the row of a subquery (= <> < > <= >=,
// the order ones lexicographic), or looked for among rows ([NOT] IN a subquery or a list of
// rows). The first `width` children are the left row; then either one subquery, or the right
// rows one after another.
class RowValueNode : public ExprNode {
 public:
  RowValueNode(DataOperator op, size_t width) : ExprNode(op), width_(width) {}
  const Variant& GetDataValue() override;
  AdvancedFieldType GetDataType() const override { return AdvancedFieldType::Boolean; }
  int32_t GetDataSize() const override { return 0; }

  // The truth of `left op right` for two rows of equal width, three-valued.
  static Truth Compare(DataOperator op, const std::vector<Variant>& left,
                       const std::vector<Variant>& right);

 private:
  Truth Evaluate();
  // The right rows: the subquery's, or the constructed ones (each of the left row's width).
  const std::vector<std::vector<Variant>>& RightRows();

  size_t width_;
  std::vector<Variant> left_;
  std::vector<std::vector<Variant>> listed_;
};

}  // namespace vov
