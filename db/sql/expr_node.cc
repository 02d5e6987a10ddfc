// The base node, constants and columns.

#include "db/sql/expr_node.h"

#include "db/engine/type_promotion.h"
#include "db/platform/exception.h"
#include "db/sql/expr_errors.h"
#include "db/sql/expr_nodes.h"

namespace vov {

// Operators without a case here, such as IN or BETWEEN, are shown as "unknown".
std::string OperatorName(DataOperator op) {
  using D = DataOperator;
  switch (op) {
    case D::EQ: return "=";
    case D::NE: return "<>";
    case D::GT: return ">";
    case D::LT: return "<";
    case D::GE: return ">=";
    case D::LE: return "<=";
    case D::NOT: return "NOT";
    case D::AND: return "AND";
    case D::OR: return "OR";
    case D::LIKE: return "LIKE";
    case D::NOTLIKE: return "NOT LIKE";
    case D::ISNULL: return "IS NULL";
    case D::ISNOTNULL: return "IS NOT NULL";
    case D::ADD: return "+";
    case D::SUB: return "-";
    case D::MUL: return "*";
    case D::DIV: return "/";
    case D::CONCAT: return "||";
    case D::UPPER: return "UPPER";
    case D::LOWER: return "LOWER";
    case D::TRIM: return "TRIM";
    case D::LTRIM: return "LTRIM";
    case D::RTRIM: return "RTRIM";
    case D::SUM: return "SUM";
    case D::AVG: return "AVG";
    case D::MIN: return "MIN";
    case D::MAX: return "MAX";
    case D::COUNT: return "COUNT";
    case D::COUNTALL: return "COUNT(*)";
    default: return "unknown";
  }
}

Truth TruthOf(const Variant& v) {
  if (v.IsNull()) return Truth::Unknown;
  // A non-null value is read through AsBoolean, which decides the truth.
  return v.AsBoolean() ? Truth::True : Truth::False;
}

void SetTruth(Variant& v, Truth t) {
  if (t == Truth::Unknown) {
    v.Clear(BaseFieldType::Logical);
  } else {
    // True is stored as two 0xFF bytes and False as two zero bytes, both of Logical type.
    const uint8_t bytes[2] = {static_cast<uint8_t>(t == Truth::True ? 0xFF : 0),
                              static_cast<uint8_t>(t == Truth::True ? 0xFF : 0)};
    v.SetData(bytes, 2, BaseFieldType::Logical, true);
  }
}

// The returned pointer stays valid while this node owns the child, because the vector moves only
// the unique_ptr and never the node.
ExprNode* ExprNode::AddChild(std::unique_ptr<ExprNode> child) {
  children_.push_back(std::move(child));
  return children_.back().get();
}

void ExprNode::SetCaseInsensitive(bool v) {
  case_insensitive_ = v;
  for (auto& c : children_) c->SetCaseInsensitive(v);
}

void ExprNode::SetPartialKey(bool v) {
  partial_key_ = v;
  for (auto& c : children_) c->SetPartialKey(v);
}

// Overrides call this first so children are prepared before the parent inspects them, as
// ComparisonNode does.
void ExprNode::Prepare() {
  for (auto& c : children_) c->Prepare();
}

// A node with no children answers false; only overriding nodes start a true answer.
bool ExprNode::IsAggregated() const {
  for (auto& c : children_)
    if (c->IsAggregated()) return true;
  return false;
}

bool ExprNode::IsAggregatedCountAll() const {
  for (auto& c : children_)
    if (c->IsAggregatedCountAll()) return true;
  return false;
}

// Init, Accumulate and SetCountAll are forwarded so that aggregates nested inside expressions
// receive them.
void ExprNode::Init() {
  for (auto& c : children_) c->Init();
}

void ExprNode::Accumulate() {
  for (auto& c : children_) c->Accumulate();
}

void ExprNode::SetCountAll(int64_t record_count) {
  for (auto& c : children_) c->SetCountAll(record_count);
}

// FieldNode and SubqueryNode override this; every other node only forwards to its children.
void ExprNode::AssignRows(RowSource* rows, RowSource* parent) {
  for (auto& c : children_) c->AssignRows(rows, parent);
}

bool ExprNode::CanBeAssigned(const RowSource& rows) const {
  for (auto& c : children_)
    if (!c->CanBeAssigned(rows)) return false;
  return true;
}

// The types are promoted from left to right; the loop stops at the first Unknown, and no children
// also leaves Unknown, which throws.
AdvancedFieldType ExprNode::ChildrenType() const {
  AdvancedFieldType t = AdvancedFieldType::Unknown;
  bool first = true;
  for (auto& c : children_) {
    const AdvancedFieldType ct = c->GetDataType();
    t = first ? ct : PromoteAdvancedTypes(t, ct, false);
    first = false;
    if (t == AdvancedFieldType::Unknown) break;
  }
  if (t == AdvancedFieldType::Unknown)
    throw Exception(err::kNoExpressionType, "Cannot determine expression type");
  return t;
}

AdvancedFieldType ExprNode::GetDataType() const { return ChildrenType(); }

int32_t ExprNode::GetDataSize() const {
  int32_t size = 0;
  // The size is the largest child size, or 0 with no children.
  for (auto& c : children_) size = std::max(size, c->GetDataSize());
  return size;
}

void ExprNode::UnknownOperator(int32_t code) const {
  throw Exception(code, "Unknown operator: '%s'", {OperatorName(op_)});
}

// Constants.

ConstNode::ConstNode(Variant value) { value_ = std::move(value); }

// Only wide strings change; a null wide value becomes a null Varchar, so it stays null.
void ConstNode::ReduceToAnsi() {
  if (value_.IsWideStringDataType()) {
    if (value_.IsNull())
      value_.Clear(BaseFieldType::Varchar);
    else
      value_.Cast(BaseFieldType::Varchar);
  }
}

AdvancedFieldType ConstNode::GetDataType() const {
  return BaseToAdvancedFieldType(value_.DataType());
}

int32_t ConstNode::GetDataSize() const {
  const int32_t n = value_.StrLen();
  // A negative StrLen is reported as 0; a wide length is doubled, two bytes per unit.
  if (n < 0) return 0;
  return value_.IsWideStringDataType() ? 2 * n : n;
}

// Columns.

FieldNode::FieldNode(std::string table, std::string name)
    : table_(std::move(table)), name_(std::move(name)) {}

void FieldNode::AssignRows(RowSource* rows, RowSource* parent) {
  // The inner rows are searched first, so a name known to both the inner rows and the outer rows
  // binds to the inner row.
  if (rows) {
    const int32_t c = rows->FindColumn(table_, name_);
    if (c >= 0) {
      source_ = rows;
      column_ = c;
      return;
    }
  }
  if (parent) {
    const int32_t c = parent->FindColumn(table_, name_);
    if (c >= 0) {
      source_ = parent;
      column_ = c;
      return;
    }
  }
  // The message shows "table.name", or only the name when it is unqualified.
  throw Exception(err::kFieldNotFoundCursor, "Field '%s' not found",
                  {table_.empty() ? name_ : table_ + "." + name_});
}

bool FieldNode::CanBeAssigned(const RowSource& rows) const {
  return rows.FindColumn(table_, name_) >= 0;
}

const Variant& FieldNode::GetDataValue() {
  if (!source_) throw Exception(err::kNotBound, "Dataset and AO not assigned");
  // The column is read fresh for each call; per RowSource, value_ may link to the row's bytes
  // until the row changes.
  source_->ReadColumn(column_, value_);
  return value_;
}

AdvancedFieldType FieldNode::GetDataType() const {
  if (!source_) throw Exception(err::kNotBound, "Dataset and AO not assigned");
  return source_->ColumnType(column_);
}

int32_t FieldNode::GetDataSize() const {
  if (!source_) throw Exception(err::kNotBound, "Dataset and AO not assigned");
  return source_->ColumnSize(column_);
}

}  // namespace vov
