// CAST, CASE and COALESCE, aggregates, system and BLOB functions, subqueries.

#include <algorithm>

#include "db/engine/engine_errors.h"
#include "db/engine/type_promotion.h"
#include "db/platform/exception.h"
#include "db/streams/encryption.h"
#include "db/sql/expr_errors.h"
#include "db/sql/expr_nodes.h"

namespace vov {

namespace {

using D = DataOperator;
using A = AdvancedFieldType;
using B = BaseFieldType;

// Used when CAST has no size argument or a null one, and as the size of memo sources in
// GetDataSize.
constexpr int32_t kDefaultStringSize = 4096;

// SUM keeps these types as its result type; every other argument type is summed as Largeint.
bool IsFloatingOrCurrency(A t) {
  return t == A::Single || t == A::Double || t == A::Extended || t == A::Currency;
}

}  // namespace

// CAST.

CastNode::CastNode(AdvancedFieldType type) : ExprNode(DataOperator::CAST), type_(type) {
  // Target types that cannot hold a cast result throw kCastType while the node is being built, not
  // when it is evaluated.
  switch (type) {
    case A::Unknown:
    case A::Bytes:
    case A::VarBytes:
    case A::Blob:
    case A::Graphic:
    case A::Guid:
      throw Exception(err::kCastType, "Cannot convert an expression to specified type: '%s'",
                      {AdvancedFieldTypeName(type)});
    default:
      break;
  }
}

// The optional second child is evaluated on every call, so the size need not be a constant.
int32_t CastNode::SizeLimit() {
  if (children_.size() < 2) return kDefaultStringSize;
  const Variant& size = children_[1]->GetDataValue();
  return size.IsNull() ? kDefaultStringSize : size.AsInteger();
}

const Variant& CastNode::GetDataValue() {
  const B base = AdvancedToBaseFieldType(type_);
  const Variant& arg = children_[0]->GetDataValue();
  // A null argument gives a null of the target type without casting.
  if (arg.IsNull()) {
    value_.Clear(base);
    return value_;
  }
  value_.Assign(arg, true);
  value_.Cast(base);
  if (IsStringBaseType(base) && !value_.IsNull()) {
    // A negative size is clamped to 0, so the cut leaves nothing.
    const int32_t limit = std::max(SizeLimit(), 0);
    if (value_.StrLen() > limit) {
      if (value_.IsWideStringDataType()) {
        // For wide strings the limit counts UTF-16 units.
        const std::u16string s = value_.AsWideString().substr(0, static_cast<size_t>(limit));
        value_.Clear(base);
        // When the cut leaves nothing, the value stays as Clear left it.
        if (!s.empty()) value_.SetAsWideString(s);
      } else {
        // Cut at a whole character.
        std::string s = value_.AsAnsiString();
        // Each step takes one lead byte plus the UTF-8 continuation bytes (10xxxxxx) after it. For
        // "aéb" (é = C3 A9) with limit 2, cut reaches 1 after 'a', then 3 after C3 A9, giving
        // "aé".
        size_t cut = 0, chars = 0;
        while (cut < s.size() && chars < static_cast<size_t>(limit)) {
          ++cut;
          while (cut < s.size() && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80) ++cut;
          ++chars;
        }
        s.resize(cut);
        value_.Clear(base);
        if (!s.empty()) value_.SetAsAnsiString(s);
      }
    }
  }
  return value_;
}

// Non-string targets report 0.
int32_t CastNode::GetDataSize() const {
  if (!IsStringBaseType(AdvancedToBaseFieldType(type_))) return 0;
  // A constant size argument decides the size directly; a computed one cannot be known before
  // evaluation, so the source type decides instead.
  if (children_.size() > 1)
    if (auto* c = dynamic_cast<ConstNode*>(children_[1].get()); c && !c->Value().IsNull())
      return c->Value().AsInteger();
  // Otherwise the size is a fixed width for each source type, or the source's own size for text
  // and byte sources; any unlisted type throws.
  const A t = children_[0]->GetDataType();
  switch (t) {
    case A::Char: case A::String: case A::WideChar: case A::WideString:
    case A::Bytes: case A::VarBytes:
      return children_[0]->GetDataSize();
    case A::Shortint: case A::AutoIncShortint: return 4;
    case A::Smallint: case A::AutoIncSmallint: return 6;
    case A::Integer: case A::AutoInc: case A::AutoIncInteger: return 11;
    case A::Largeint: case A::AutoIncLargeint: return 20;
    case A::Byte: case A::AutoIncByte: return 3;
    case A::Word: case A::AutoIncWord: return 5;
    case A::Cardinal: case A::AutoIncCardinal: return 10;
    case A::Single: case A::Double: case A::Extended: return 26;
    case A::Boolean: return 5;
    case A::Currency: return 21;
    case A::Date: case A::Time: case A::DateTime: case A::TimeStamp: return 26;
    case A::Memo: case A::FormattedMemo: case A::WideMemo: return kDefaultStringSize;
    case A::Guid: return 38;
    default:
      throw Exception(err::kUnsupportedDataType, "Unsupported data type '%s'",
                      {AdvancedFieldTypeName(t)});
  }
}

// CASE and COALESCE.

void CaseNode::SetInput(ExprNodePtr input) { input_ = AddChild(std::move(input)); }

// WHEN and THEN both become children, so Prepare, AssignRows and the flag setters reach them.
// whens_ holds raw pointers that stay valid while children_ owns the nodes.
void CaseNode::AddWhen(ExprNodePtr when, ExprNodePtr then) {
  ExprNode* w = AddChild(std::move(when));
  whens_.emplace_back(w, AddChild(std::move(then)));
}

void CaseNode::SetElse(ExprNodePtr otherwise) { else_ = AddChild(std::move(otherwise)); }

const Variant& CaseNode::GetDataValue() {
  ExprNode* result = nullptr;
  // COALESCE returns a copy of the first non-null child in order; when all are null it returns a
  // null typed by GetDataType.
  if (kind_ == Kind::Coalesce) {
    for (auto& c : children_) {
      const Variant& v = c->GetDataValue();
      if (!v.IsNull()) {
        value_.Assign(v, true);
        return value_;
      }
    }
    value_.Clear(AdvancedToBaseFieldType(GetDataType()));
    return value_;
  }
  if (kind_ == Kind::Simple) {
    // The input is compared with each WHEN value case-insensitively, and the first equal one wins.
    const Variant& input = input_->GetDataValue();
    for (auto& [when, then] : whens_)
      if (input.Compare(when->GetDataValue(), false, true, false) == CompareResult::Equal) {
        result = then;
        break;
      }
  } else {
    // A condition that is not true (false or unknown) falls through.
    for (auto& [when, then] : whens_)
      if (TruthOf(when->GetDataValue()) == Truth::True) {
        result = then;
        break;
      }
  }
  // With no match the ELSE branch is used; with no ELSE the result is a null of the CASE's type.
  if (!result) result = else_;
  if (!result) {
    value_.Clear(AdvancedToBaseFieldType(GetDataType()));
    return value_;
  }
  value_.Assign(result->GetDataValue(), true);
  return value_;
}

AdvancedFieldType CaseNode::GetDataType() const {
  std::vector<const ExprNode*> results;
  if (kind_ == Kind::Coalesce) {
    for (auto& c : children_) results.push_back(c.get());
  } else {
    for (auto& w : whens_) results.push_back(w.second);
    if (else_) results.push_back(else_);
  }
  // A bare NULL takes the type of the others; when every result is one, that of the first
  // (a NULL is an integer constant).
  auto bare_null = [](const ExprNode* r) {
    auto* c = dynamic_cast<const ConstNode*>(r);
    return c && c->Value().IsNull();
  };
  const bool all_null = std::all_of(results.begin(), results.end(), bare_null);
  if (all_null && !results.empty()) return results.front()->GetDataType();
  A t = A::Unknown;
  bool first = true;
  for (const ExprNode* r : results) {
    if (bare_null(r)) continue;
    const A rt = r->GetDataType();
    // The types are folded from left to right through PromoteAdvancedTypes.
    t = first ? rt : PromoteAdvancedTypes(t, rt, false);
    first = false;
  }
  // This is raised when promotion fails, or when there are no results at all.
  if (t == A::Unknown) throw Exception(err::kNoExpressionType, "Cannot determine expression type");
  return t;
}

// A CASE uses the widest THEN or ELSE; WHEN and input sizes are ignored. COALESCE uses the base
// rule over all its children.
int32_t CaseNode::GetDataSize() const {
  int32_t size = 0;
  if (kind_ == Kind::Coalesce) return ExprNode::GetDataSize();
  for (auto& w : whens_) size = std::max(size, w.second->GetDataSize());
  if (else_) size = std::max(size, else_->GetDataSize());
  return size;
}

// Aggregates.

AggregatedNode::AggregatedNode(DataOperator op, bool distinct) : ExprNode(op), distinct_(distinct) {
  // The accepted range in enum order is SUM, AVG, MIN, MAX, COUNT, COUNTALL.
  if (op < D::SUM || op > D::COUNTALL) UnknownOperator(err::kUnknownAggregateOp);
}

// Ordering of seen_, the set that detects duplicate values under DISTINCT; it is case-sensitive.
bool AggregatedNode::Less::operator()(const Variant& a, const Variant& b) const {
  return a.Compare(b, false, false, false) == CompareResult::Lower;
}

// Must run before each group's first Accumulate, or the previous group's totals carry over.
void AggregatedNode::Init() {
  count_ = 0;
  int_sum_ = 0;
  float_sum_ = 0;
  float_sum_used_ = false;
  best_.Clear(B::Unknown);
  seen_.clear();
}

void AggregatedNode::Accumulate() {
  // COUNT(*) counts every row, including rows that are all null, and reads no child.
  if (op_ == D::COUNTALL) {
    ++count_;
    return;
  }
  const Variant& v = children_[0]->GetDataValue();
  // Every other aggregate skips nulls, so a column that is entirely null never reaches the numeric
  // check below.
  if (v.IsNull()) return;
  if (op_ == D::SUM || op_ == D::AVG) {
    if (!v.IsNumericDataType())
      throw Exception(op_ == D::SUM ? err::kSumNotNumeric : err::kAvgNotNumeric,
                      "Not numeric argument in numeric operator '%s'", {OperatorName(op_)});
  }
  // Under DISTINCT a repeated value is neither counted nor summed, so SUM(DISTINCT) over 2, 2, 3
  // is 5.
  if (distinct_ && !seen_.insert(v).second) return;
  ++count_;
  switch (op_) {
    case D::SUM: {
      const B t = v.DataType();
      // Floating and currency values go into float_sum_; integer values go into int_sum_, where
      // overflow throws instead of wrapping.
      if (t == B::Single || t == B::Double || t == B::Extended || t == B::Currency) {
        float_sum_ += v.AsDouble();
        float_sum_used_ = true;
      } else if (__builtin_add_overflow(int_sum_, v.AsInt64(), &int_sum_)) {
        throw Exception(err::kArithmeticOverflow, "Arithmetic overflow in operator '%s'",
                        {std::string("SUM")});
      }
      break;
    }
    case D::AVG:
      float_sum_ += v.AsDouble();
      break;
    case D::MIN:
    case D::MAX: {
      // The first non-null value seeds best_. Later values compare case-insensitively, and ties
      // keep the earlier value.
      if (best_.IsNull()) {
        best_.Assign(v, true);
        break;
      }
      const CompareResult r = v.Compare(best_, true, true, false);
      if ((op_ == D::MIN && r == CompareResult::Lower) ||
          (op_ == D::MAX && r == CompareResult::Greater))
        best_.Assign(v, true);
      break;
    }
    default:
      break;
  }
}

// Lets COUNT(*) take a record count that is already known instead of counting rows; other
// operators ignore it.
void AggregatedNode::SetCountAll(int64_t record_count) {
  if (op_ == D::COUNTALL) count_ = record_count;
}

const Variant& AggregatedNode::GetDataValue() {
  switch (op_) {
    case D::COUNT:
    case D::COUNTALL:
      value_.Clear(B::SignedInt32);
      // The 64-bit count is narrowed to int32.
      value_.SetAsInteger(static_cast<int32_t>(count_));
      break;
    case D::SUM: {
      const B t = AdvancedToBaseFieldType(GetDataType());
      value_.Clear(t);
      // SUM over no non-null values is a typed null, not 0.
      if (count_ == 0) break;
      // A Largeint result uses int_sum_; a floating or currency result adds both sums.
      if (t == B::SignedInt64)
        value_.SetAsInt64(int_sum_);
      else
        value_.SetAsDouble(float_sum_ + static_cast<double>(int_sum_));
      break;
    }
    case D::AVG:
      value_.Clear(B::Double);
      // AVG is null when nothing was counted; for 1, 2, NULL it gives 3 / 2 = 1.5.
      if (count_ > 0) value_.SetAsDouble(float_sum_ / static_cast<double>(count_));
      break;
    default:
      // MIN and MAX are null when no non-null value was seen.
      if (best_.IsNull())
        value_.Clear(AdvancedToBaseFieldType(GetDataType()));
      else
        value_.Assign(best_, true);
      break;
  }
  return value_;
}

AdvancedFieldType AggregatedNode::GetDataType() const {
  switch (op_) {
    case D::COUNT:
    case D::COUNTALL:
      return A::Integer;
    case D::AVG:
      return A::Double;
    case D::SUM: {
      const A t = children_[0]->GetDataType();
      // Integer arguments are widened to Largeint, which matches the int64 accumulator.
      return IsFloatingOrCurrency(t) ? t : A::Largeint;
    }
    default:
      return children_[0]->GetDataType();
  }
}

int32_t AggregatedNode::GetDataSize() const {
  return (op_ == D::MIN || op_ == D::MAX) ? children_[0]->GetDataSize() : 0;
}

// System functions.

SystemNode::SystemNode() : ExprNode(DataOperator::ROWNUM) {}

// The callback is called on every evaluation, so the value follows the latest insert.
SystemNode::SystemNode(AdvancedFieldType column_type, std::function<int64_t()> last_value)
    : ExprNode(DataOperator::LASTAUTOINC),
      column_type_(column_type),
      last_value_(std::move(last_value)) {}

const Variant& SystemNode::GetDataValue() {
  if (op_ == D::ROWNUM) {
    value_.Clear(B::SignedInt32);
    // The counter is incremented before it is read, so successive evaluations give 1, 2, 3 and so
    // on.
    value_.SetAsInteger(++row_num_);
  } else if (op_ == D::LASTAUTOINC) {
    value_.Clear(B::SignedInt64);
    value_.SetAsInt64(last_value_());
  } else {
    UnknownOperator(err::kUnknownSystemOp);
  }
  return value_;
}

AdvancedFieldType SystemNode::GetDataType() const {
  return op_ == D::ROWNUM ? A::Integer : column_type_;
}

// MIMETOBIN.

const Variant& BlobNode::GetDataValue() {
  const Variant& text = children_[0]->GetDataValue();
  value_.Clear(B::Varchar);
  if (text.IsNull()) return value_;
  // A null text, or text that decodes to no bytes, leaves the cleared Varchar.
  std::vector<uint8_t> bytes = MIME64ToBytes(text.AsAnsiString());
  if (bytes.empty()) return value_;
  // A zero byte is appended and included in the stored size, so the value ends in its own
  // terminator.
  bytes.push_back(0);
  value_.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), B::Varchar, true);
  return value_;
}

int32_t BlobNode::GetDataSize() const { return children_[0]->GetDataSize(); }

// Subqueries.

SubqueryNode::SubqueryNode(std::unique_ptr<SubqueryRows> rows, bool must_have_one_field,
                           bool must_have_one_row)
    : rows_(std::move(rows)),
      must_have_one_field_(must_have_one_field),
      must_have_one_row_(must_have_one_row) {}

void SubqueryNode::CheckFieldCount() const {
  if (must_have_one_field_ && rows_->FieldCount() != 1)
    throw Exception(err::kSubqueryFieldCount,
                    "Subquery must have only one result field, but subquery's FieldCount=%d",
                    {int64_t{rows_->FieldCount()}});
}

// A non-correlated subquery is read once and cached until AssignRows; a correlated one runs again
// on every call.
const std::vector<Variant>& SubqueryNode::FirstColumn() {
  if (read_ && !rows_->Correlated()) return first_column_;
  CheckFieldCount();
  first_column_.clear();
  // Open restarts the query at its first row before the column is collected.
  rows_->Open();
  while (rows_->Next()) first_column_.push_back(rows_->Value(0));
  read_ = true;
  return first_column_;
}

// Has its own cache and flag, copies every field of each row, and skips the field-count check.
const std::vector<std::vector<Variant>>& SubqueryNode::AllRows() {
  if (all_read_ && !rows_->Correlated()) return all_rows_;
  all_rows_.clear();
  rows_->Open();
  const int32_t width = rows_->FieldCount();
  while (rows_->Next()) {
    std::vector<Variant>& row = all_rows_.emplace_back(static_cast<size_t>(width));
    for (int32_t k = 0; k < width; ++k) row[static_cast<size_t>(k)].Assign(rows_->Value(k), true);
  }
  all_read_ = true;
  return all_rows_;
}

bool SubqueryNode::HasRows() {
  if (read_ && !rows_->Correlated()) return !first_column_.empty();
  // A non-correlated subquery fills the shared cache; a correlated one stops at its first row
  // without reading the rest.
  if (!rows_->Correlated()) return !FirstColumn().empty();
  rows_->Open();
  return rows_->Next();
}

const Variant& SubqueryNode::GetDataValue() {
  const std::vector<Variant>& rows = FirstColumn();
  // Either flag rejects a second row.
  if (rows.size() > 1 && (must_have_one_row_ || must_have_one_field_))
    throw Exception(err::kSubqueryManyRows, "Subquery must have only one row");
  if (rows.empty()) {
    if (must_have_one_row_)
      throw Exception(err::kSubqueryNoRows, "Subquery must have one row, but it contains 0 rows");
    // With no rows and no requirement for one, the result is a null of the first field's type.
    value_.Clear(AdvancedToBaseFieldType(rows_->FieldType(0)));
    return value_;
  }
  value_.Assign(rows[0], true);
  return value_;
}

// Overrides the base forwarding: the outer rows go to the subquery's rows instead of to children.
void SubqueryNode::AssignRows(RowSource* rows, RowSource* parent) {
  rows_->BindOuter(rows, parent);
  // Bound anew: a correlated subquery's rows may differ from what was read before.
  read_ = false;
  all_read_ = false;
}

AdvancedFieldType SubqueryNode::GetDataType() const { return rows_->FieldType(0); }
int32_t SubqueryNode::GetDataSize() const { return rows_->FieldSize(0); }

}  // namespace vov
