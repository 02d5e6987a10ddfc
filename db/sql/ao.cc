/*
 * Implements the shared machinery of the operator base. Field links say where each output column
 * gets its value: a dataset column, a child operator's column or an expression. Navigation
 * switches to the owned result table once the operator is materialised. Filter, TOP, DISTINCT and
 * ordering requests are only recorded here, for execution to use. GetFieldValue resolves a link in
 * this order: the operator's own answer, then the expression, the dataset and finally the child. A
 * child flagged null reads as null. The helpers at the top make random brace-wrapped identifiers
 * for unique temporary names and split ";"-separated lists.
 */
#include "db/sql/ao.h"

#include <cstdio>
#include <random>

#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/ao_errors.h"
#include "db/sql/blob_values.h"

namespace vov {

std::string NewGuidText() {
  // Each thread has its own generator, seeded once, so concurrent callers share no state.
  static thread_local std::mt19937_64 bits{std::random_device{}()};
  const uint64_t a = bits(), b = bits();
  char text[40];
  // The five hex groups of 8, 4, 4, 4 and 12 digits take 64 bits from a and 64 from b. With braces
  // and dashes that is 38 characters plus the terminator, which fits the 40-byte buffer.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}",
                static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xFFFF),
                static_cast<unsigned>(a & 0xFFFF), static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return text;
}

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using <= lets the loop run once more on the empty piece after a trailing ';', and the trim
  // then drops it. For example, "a; b;" gives "a" and "b".
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    const size_t b = name.find_first_not_of(" \t");
    const size_t e = name.find_last_not_of(" \t");
    // A piece made only of blanks has no first non-blank character, so it is skipped and no empty
    // entry reaches the result.
    if (b != std::string::npos) out.push_back(name.substr(b, e - b + 1));
    start = end + 1;
  }
  return out;
}

AO::AO() = default;

AO::~AO() { DropResultTable(); }

void AO::SetResultTable(const AOResultStore& store, bool immediate,
                        const std::string& table_name) {
  result_table_store_ = store;
  result_immediate_ = immediate;
  result_table_name_ = table_name;
}

void AO::DropResultTable() noexcept {
  if (!owned_result_) return;
  try {
    owned_result_->CloseTable();
    // A named result table is the statement's INTO table: it outlives the statement.
    if (!result_table_named_) owned_result_->DeleteTable();
  } catch (...) {
    // A result table that cannot be deleted stays behind in the temporary database; nothing
    // else depends on it.
  }
  // The cursor is reset even when closing or deleting it threw.
  owned_result_.reset();
}

void AO::First() {
  if (!is_materialized_) return DoFirst();
  result_dataset_->InternalFirst();
  // End of data is decided by whether reading the next record buffer succeeds right after
  // positioning at the first row.
  result_eof_ = result_dataset_->GetRecordBuffer(GetRecordMode::Next) != GetRecordResult::OK;
}

void AO::Next() {
  if (!is_materialized_) return DoNext();
  // Once at the end, later calls leave both the cursor and the flag as they are.
  if (result_eof_) return;
  result_eof_ = result_dataset_->GetRecordBuffer(GetRecordMode::Next) != GetRecordResult::OK;
}

bool AO::GetEof() { return is_materialized_ ? result_eof_ : DoGetEof(); }

int64_t AO::GetRecordCount() {
  return is_materialized_ ? result_dataset_->GetRecordCount() : DoGetRecordCount();
}

void AO::SetFilter(std::unique_ptr<Expression> filter) {
  if (!filter || filter->IsEmpty()) return;
  // A missing or empty current filter is simply replaced rather than ANDed with nothing.
  if (!filter_expr_ || filter_expr_->IsEmpty()) {
    filter_expr_ = std::move(filter);
    return;
  }
  // Both roots go under one AND node held by the first expression. For example, a=1 then b=2
  // become AND(a=1, b=2), and the second expression object is dropped after its root is released.
  auto both = std::make_unique<BooleanNode>(DataOperator::AND);
  both->AddChild(filter_expr_->ReleaseRoot());
  both->AddChild(filter->ReleaseRoot());
  filter_expr_->SetRoot(std::move(both));
  filter_expr_->MoveAndNodesToRoot();
}

void AO::SetTopRowCount(int64_t first_row_no, int64_t top_row_count) {
  // A request made after DISTINCT or an ordering has been set is ignored, and any earlier TOP
  // stays in place.
  if (distinct_applied_ || !index_fields_.empty()) return;
  top_row_count_ = top_row_count;
  // A negative first row becomes 1, which FillResult treats the same as no starting row.
  first_row_no_ = first_row_no < 0 ? 1 : first_row_no;
}

void AO::ApplyDistinct(const std::string& distinct_fields) {
  distinct_fields_ = SplitNames(distinct_fields);
  distinct_applied_ = !distinct_fields_.empty();
  distinct_fields_map_.clear();
  for (const std::string& name : distinct_fields_) {
    // Each distinct name maps to the first link with that name, ignoring case, or to -1. Unknown
    // names stay in the map as -1, and Materialize leaves them out of the unique index.
    int32_t found = -1;
    for (int32_t i = 0; i < FieldCount() && found < 0; ++i)
      if (SameNameIgnoringCase(links_[i].field_name, name)) found = i;
    distinct_fields_map_.push_back(found);
  }
}

void AO::SetIndex(const std::string& index_field_names, const std::string& desc_fields,
                  const std::string& case_insensitive_fields) {
  index_fields_ = SplitNames(index_field_names);
  const std::vector<std::string> desc = SplitNames(desc_fields);
  const std::vector<std::string> ci = SplitNames(case_insensitive_fields);
  auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& n : list)
      if (SameNameIgnoringCase(n, name)) return true;
    return false;
  };
  index_asc_desc_.clear();
  index_case_.clear();
  for (const std::string& name : index_fields_) {
    // A column is descending or case-insensitive only if it is also named in the matching list.
    // For example, fields "a;b" with desc "B" give ASC and DESC.
    index_asc_desc_.push_back(listed(desc, name) ? "DESC" : "ASC");
    index_case_.push_back(listed(ci, name) ? "NO_CASE" : "CASE");
  }
  // The distinct map is rebuilt by joining the saved names back together with ';' and applying
  // them again.
  if (distinct_applied_) {
    std::string names;
    for (const std::string& n : distinct_fields_) names += n + ";";
    ApplyDistinct(names);
  }
}

const FieldLink& AO::Link(int32_t field_no) const {
  if (field_no < 0 || field_no >= FieldCount())
    throw Exception(err::kInvalidFieldNo, "Invalid field number - FieldNo = %d, FieldCount = %d",
                    {int64_t{field_no}, int64_t{FieldCount()}});
  return links_[field_no];
}

bool AO::Readable(int32_t field_no) const {
  const FieldLink& link = Link(field_no);
  // After materialisation, a link that was not stored loses its dataset, child and expression, so
  // this returns false for it.
  return link.dataset || link.ao || (link.is_expression && link.expr);
}

std::vector<int32_t> AO::OutputColumns() const {
  // A materialised operator keeps the output order fixed when it was materialised. Otherwise the
  // order is every visible link, in link order.
  if (!result_fields_order_.empty()) return result_fields_order_;
  std::vector<int32_t> out;
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (!links_[i].is_hidden) out.push_back(i);
  return out;
}

std::string AO::GetFieldName(int32_t field_no) const {
  const FieldLink& link = Link(field_no);
  // A plain child column takes its name from the child. Expressions and other links use their
  // display name, falling back to the field name.
  if (link.ao && !link.is_expression) return link.ao->GetFieldName(link.field_no);
  return link.display_name.empty() ? link.field_name : link.display_name;
}

void AO::GetFieldValue(Variant& value, int32_t field_no) {
  const FieldLink& link = Link(field_no);
  // The operator's own answer is used only before materialisation, because afterwards the result
  // table holds the stored values.
  if (!is_materialized_ && ReadOwnColumn(value, field_no)) return;
  if (link.is_expression && link.expr) {
    value.Assign(link.expr->GetValue(true), true);
    return;
  }
  if (link.dataset) {
    // The record holds only a reference to a BLOB: its content is the value.
    if (IsBlobField(*link.dataset, link.field_no))
      ReadBlobField(*link.dataset, link.field_no, value);
    else
      link.dataset->GetFieldValue(value, link.field_no, true);
    return;
  }
  if (link.ao) {
    // When the null flag is set for the child this link reads, the column reads as a null of the
    // link's base type and the child is not asked.
    if ((left_ao_null_ && link.ao == left_ao_.get()) ||
        (right_ao_null_ && link.ao == right_ao_.get())) {
      value.SetNull(AdvancedToBaseFieldType(link.field_type));
      return;
    }
    link.ao->GetFieldValue(value, link.field_no);
    return;
  }
  throw Exception(err::kInvalidFieldLink, "Invalid field link: table name = %s, FieldNo = %d",
                  {table_name_, int64_t{field_no}});
}

bool AO::FromChild(int32_t field_no, const AO* child) const {
  return !links_[field_no].is_expression && links_[field_no].ao == child;
}

void AO::LinkChildColumns(AO* child, bool keep_hidden) {
  std::vector<int32_t> columns;
  // The child's output order is used when it has one; otherwise every one of its links is copied.
  if (!child->result_fields_order_.empty()) {
    columns = child->result_fields_order_;
  } else {
    for (int32_t i = 0; i < child->FieldCount(); ++i) columns.push_back(i);
  }
  for (int32_t c : columns) {
    const FieldLink& src = child->links_[c];
    FieldLink link;
    link.field_name = src.display_name.empty() ? src.field_name : src.display_name;
    link.field_type = src.field_type;
    link.field_precision = src.field_precision;
    link.field_size = src.field_size;
    link.blob_compression_algorithm = src.blob_compression_algorithm;
    link.blob_compression_mode = src.blob_compression_mode;
    link.blob_block_size = src.blob_block_size;
    link.ao = child;
    link.field_no = c;
    // With keep_hidden false, every copied link starts hidden and becomes visible only through
    // FieldExists with unhide.
    link.is_hidden = keep_hidden ? src.is_hidden : true;
    links_.push_back(std::move(link));
  }
}

int32_t AO::FindColumn(const std::string& table, const std::string& name) const {
  std::vector<int32_t> found;
  // FieldExists and Require are not const, but RowSource lookup is, so the cast lets a const
  // lookup mark the found column as required.
  AO* self = const_cast<AO*>(this);
  self->FieldExists(name, table, false, &found);
  if (found.empty()) return -1;
  // An expression reading a child's column needs that column in the child's result.
  self->Require(found.front());
  return found.front();
}

AdvancedFieldType AO::ColumnType(int32_t column) const { return Link(column).field_type; }
int32_t AO::ColumnSize(int32_t column) const { return Link(column).field_size; }
void AO::ReadColumn(int32_t column, Variant& value) { GetFieldValue(value, column); }

void AO::MakeFieldNamesUnique() {
  for (int32_t i = 0; i < FieldCount(); ++i) {
    std::string name = GetFieldName(i);
    // A column with no name gets a random one so that it can still be stored and told apart.
    if (name.empty()) name = "Expr" + NewGuidText();
    links_[i].field_name = name;
  }
  for (int32_t i = 0; i < FieldCount(); ++i) {
    auto collides = [&](const std::string& name) {
      for (int32_t j = 0; j < i; ++j)
        if (SameNameIgnoringCase(links_[j].field_name, name)) return true;
      return false;
    };
    if (!collides(links_[i].field_name)) continue;
    std::string name = links_[i].field_name + "_1";
    // Suffixes grow by appending. If "a_1" also clashes, the next tries are "a_12", then "a_123",
    // and never "a_2".
    for (int counter = 2; collides(name); ++counter) name += std::to_string(counter);
    links_[i].field_name = name;
  }
}

int AO::CompareRows(AO& a, const std::vector<int32_t>& fa, AO& b, const std::vector<int32_t>& fb,
                    int32_t code) {
  Variant va, vb;
  for (size_t i = 0; i < fa.size(); ++i) {
    a.GetFieldValue(va, fa[i]);
    b.GetFieldValue(vb, fb[i]);
    // Two nulls count as equal, and a null sorts below any value.
    if (va.IsNull() || vb.IsNull()) {
      if (va.IsNull() && vb.IsNull()) continue;
      return va.IsNull() ? -1 : 1;
    }
    CompareResult r;
    try {
      r = va.Compare(vb, false, false, false);
    } catch (const Exception& e) {
      // The comparison error is raised again under the caller's code, naming both fields and the
      // original text.
      throw Exception(code, "Cannot compare values for fields: %s, %s. Error: %s",
                      {a.GetFieldName(fa[i]), b.GetFieldName(fb[i]), e.Text()});
    }
    if (r == CompareResult::Lower) return -1;
    if (r == CompareResult::Greater) return 1;
  }
  return 0;
}

}  // namespace vov
