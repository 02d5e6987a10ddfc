#pragma once
// The node tree of an SQL expression: the operators, the row an expression reads its columns
// from, the rows of a subquery, and the base node every operator and function derives from.
// A node evaluates its children and keeps its own result in `value_`, overwritten each time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/field_types.h"
#include "db/engine/variant.h"

namespace vov {

// Stored order; doTRUE and doFALSE are the truth tests IS TRUE and IS FALSE.
enum class DataOperator : uint8_t {
  UNDEFINED, EQ, NE, GT, LT, GE, LE, NOT, AND, OR, IN, NOTIN, EXISTS, BETWEEN, NOTBETWEEN,
  LIKE, NOTLIKE, ISNULL, ISNOTNULL, TRUE_, FALSE_, ADD, SUB, MUL, DIV, CONCAT, UPPER, LOWER,
  TRIM, LTRIM, RTRIM, LENGTH, POS, SUBSTRING, SUM, AVG, MIN, MAX, COUNT, COUNTALL, SYSDATE,
  CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING, EXTRACT, CAST, LASTAUTOINC, MIMETOBIN, ROWNUM,
  VOV, ACOS, ASIN, ATAN, CEIL, COS, EXP, FLOOR, LOG, POWER, RAND, ROUND, SIGN, SIN, SQR, SQRT,
};

// How an operator is shown in messages ("unknown" for those without a symbol).
std::string OperatorName(DataOperator op);

enum class Quantifier : uint8_t { UNDEFINED, ALL, ANY };
enum class DateTimeExtractField : uint8_t { Year, Month, Day, Hour, Minute, Second };
// The third argument of ROUND.
enum class RoundMode : uint8_t {
  HalfEven, HalfPos, HalfNeg, HalfDown, HalfUp, RndNeg, RndPos, RndDown, RndUp,
};

// The current row of a cursor or of a relational operator, read column by column. Column
// numbers are the source's own; FindColumn gives -1 for a name it does not know.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // `table` is empty for an unqualified name; names compare ignoring case.
  virtual int32_t FindColumn(const std::string& table, const std::string& name) const = 0;
  virtual AdvancedFieldType ColumnType(int32_t column) const = 0;
  virtual int32_t ColumnSize(int32_t column) const = 0;
  // The column of the current row; the value may link to the row's bytes, which stay valid
  // until the row changes.
  virtual void ReadColumn(int32_t column, Variant& value) = 0;
};

// The rows of a subquery, read from the first after every Open. A correlated subquery depends
// on the outer row and is opened again for every evaluation; another is read once.
class SubqueryRows {
 public:
  virtual ~SubqueryRows() = default;
  virtual bool Correlated() const = 0;
  virtual int32_t FieldCount() const = 0;
  virtual AdvancedFieldType FieldType(int32_t field_no) const = 0;
  virtual int32_t FieldSize(int32_t field_no) const = 0;
  // Runs the query (again) and stands before its first row.
  virtual void Open() = 0;
  // Moves to the next row; false after the last.
  virtual bool Next() = 0;
  virtual const Variant& Value(int32_t field_no) const = 0;
  // The row of the expression that holds the subquery, and that row's own outer row: what a
  // correlated subquery reads outer columns from. Either may be none.
  virtual void BindOuter(RowSource* /*rows*/, RowSource* /*parent*/) {}
};

// What a condition says of one column of a row source: a row can satisfy it only when the
// column's value lies within these bounds, and a null value never does. The planner turns
// bounds on the leading columns of an index into the key range the table is scanned in.
struct ColumnBounds {
  bool has_low = false;
  bool low_inclusive = false;
  Variant low;
  bool has_high = false;
  bool high_inclusive = false;
  Variant high;
  // Strings compare with the bounds ignoring case (as BETWEEN does).
  bool case_insensitive = false;
  bool equality = false;  // both bounds are the one value of an "="
};

class ExprNode {
 public:
  explicit ExprNode(DataOperator op = DataOperator::UNDEFINED) : op_(op) {}
  virtual ~ExprNode() = default;
  ExprNode(const ExprNode&) = delete;
  ExprNode& operator=(const ExprNode&) = delete;

  DataOperator Operator() const { return op_; }
  const std::vector<std::unique_ptr<ExprNode>>& Children() const { return children_; }
  ExprNode* Child(size_t i) const { return children_[i].get(); }
  size_t ChildCount() const { return children_.size(); }
  ExprNode* AddChild(std::unique_ptr<ExprNode> child);
  // Takes the children out (AND nodes dissolved into their parent).
  std::vector<std::unique_ptr<ExprNode>> ReleaseChildren() { return std::move(children_); }

  bool CaseInsensitive() const { return case_insensitive_; }
  bool PartialKey() const { return partial_key_; }
  // Applies to the whole subtree.
  void SetCaseInsensitive(bool v);
  void SetPartialKey(bool v);

  // After parsing and binding: fits constants to the columns they are compared with.
  virtual void Prepare();
  virtual const Variant& GetDataValue() = 0;

  // Aggregation: Init before a group, Accumulate once per row, then read the value.
  virtual bool IsAggregated() const;
  virtual bool IsAggregatedCountAll() const;
  virtual void Init();
  virtual void Accumulate();
  virtual void SetCountAll(int64_t record_count);

  // Binds every column of the subtree: first to `rows`, then to `parent` (the outer row of a
  // correlated subquery, may be none). Raises 30115 for a column neither knows.
  virtual void AssignRows(RowSource* rows, RowSource* parent);
  // Whether every column of the subtree is known to `rows`.
  virtual bool CanBeAssigned(const RowSource& rows) const;

  virtual AdvancedFieldType GetDataType() const;
  virtual int32_t GetDataSize() const;
  virtual int32_t GetPrecision() const { return 0; }

  // Planner hooks. Whether the node's value is the same for every row (constants and
  // arithmetic on them), so it may be computed once before a scan.
  virtual bool IsRowIndependent() const { return false; }
  // Whether this condition bounds column `column` of `rows` (a column bound to that source);
  // the bounds are narrowed to it. Nothing else in the condition may be lost: a condition that
  // holds for values outside the bounds (OR, <>, LIKE) answers false.
  virtual bool CanUseIndex(const RowSource& /*rows*/, int32_t /*column*/,
                           ColumnBounds& /*bounds*/) {
    return false;
  }

 protected:
  // The promoted type of all children (30283 when there is none).
  AdvancedFieldType ChildrenType() const;
  [[noreturn]] void UnknownOperator(int32_t code) const;

  std::vector<std::unique_ptr<ExprNode>> children_;
  DataOperator op_;
  Variant value_;
  bool case_insensitive_ = false;
  bool partial_key_ = false;
};

using ExprNodePtr = std::unique_ptr<ExprNode>;

// A logical value: null stays null, else the truth read from it (numbers: non-zero).
enum class Truth : uint8_t { False, True, Unknown };
Truth TruthOf(const Variant& v);
void SetTruth(Variant& v, Truth t);

}  // namespace vov
