/*
 * Combines two child operators into UNION, INTERSECT or EXCEPT, with or without ALL. The
 * constructor executes both children, then pairs their columns by position or by name. It builds
 * result links that read the left child, and sorts both children on the paired columns, except for
 * UNION ALL. When ALL is not given it also applies DISTINCT. DoFirst and DoNext move the
 * children's cursors; Step then merges the two sorted inputs and sets show_left_, which
 * ReadOwnColumn uses to read the right child's paired column.
 */
#include "db/sql/ao_union.h"

#include "db/engine/type_promotion.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/ao_errors.h"

namespace vov {
namespace {

// The types listed here cannot be ordered, so they cannot take part in a sorted merge.
bool Comparable(AdvancedFieldType t) {
  switch (t) {
    case AdvancedFieldType::Unknown:
    case AdvancedFieldType::Bytes:
    case AdvancedFieldType::VarBytes:
    case AdvancedFieldType::Blob:
    case AdvancedFieldType::Graphic:
    case AdvancedFieldType::Guid:
      return false;
    default:
      return true;
  }
}

int32_t FirstNamed(const AO& ao, const std::vector<int32_t>& columns, const std::string& name) {
  for (int32_t c : columns)
    if (SameNameIgnoringCase(ao.GetFieldName(c), name)) return c;
  return -1;
}

}  // namespace

AOUnion::AOUnion(std::unique_ptr<AO> left, std::unique_ptr<AO> right, UnionType union_type,
                 AO* parent_query_ao, bool is_corresponding, bool distinct,
                 const std::vector<std::string>& corresponding_list)
    : union_type_(union_type), all_(!distinct) {
  if (union_type_ != UnionType::Union && union_type_ != UnionType::Intersect &&
      union_type_ != UnionType::Except)
    throw Exception(err::kInvalidUnionType, "Invalid union type = %d",
                    {int64_t{static_cast<int>(union_type_)}});
  left_ao_ = std::move(left);
  right_ao_ = std::move(right);
  left_ao_->Execute(false, parent_query_ao);
  right_ao_->Execute(false, parent_query_ao);
  const std::vector<int32_t> lcols = left_ao_->OutputColumns();
  const std::vector<int32_t> rcols = right_ao_->OutputColumns();
  std::vector<int32_t> l, r;
  if (is_corresponding && !corresponding_list.empty()) {
    for (const std::string& name : corresponding_list) {
      const int32_t a = FirstNamed(*left_ao_, lcols, name);
      const int32_t b = FirstNamed(*right_ao_, rcols, name);
      // A name missing from either side is dropped from CORRESPONDING BY without error; only names
      // found in both children are paired.
      if (a >= 0 && b >= 0) l.push_back(a), r.push_back(b);
    }
  } else if (is_corresponding) {
    for (int32_t a : lcols) {
      const int32_t b = FirstNamed(*right_ao_, rcols, left_ao_->GetFieldName(a));
      if (b >= 0) l.push_back(a), r.push_back(b);
    }
  } else {
    // Paired by position, the shorter child's column count decides how many columns the result
    // has.
    for (size_t i = 0; i < lcols.size() && i < rcols.size(); ++i)
      l.push_back(lcols[i]), r.push_back(rcols[i]);
  }
  const bool compares = !(union_type_ == UnionType::Union && all_);
  for (size_t i = 0; i < l.size(); ++i) {
    const FieldLink& a = left_ao_->Link(l[i]);
    const FieldLink& b = right_ao_->Link(r[i]);
    // Every operation except UNION ALL compares rows. A pair that includes a column of a type that
    // cannot be ordered is left out of the result, not just out of the comparison.
    if (compares && (!Comparable(a.field_type) || !Comparable(b.field_type))) continue;
    fields1_.push_back(l[i]);
    fields2_.push_back(r[i]);
    FieldLink link;
    link.field_name = link.display_name = left_ao_->GetFieldName(l[i]);
    link.field_type = a.field_type;
    if (a.field_type != b.field_type) {
      try {
        // If the two types cannot be promoted, the left child's type is kept instead of failing.
        link.field_type = PromoteAdvancedTypes(a.field_type, b.field_type, false);
      } catch (const Exception&) {
        link.field_type = a.field_type;
      }
    }
    // The size and precision are the larger of the two sides: for example, sizes 10 and 20 give
    // 20.
    link.field_size = std::max(a.field_size, b.field_size);
    link.field_precision = std::max(a.field_precision, b.field_precision);
    link.blob_compression_algorithm = a.blob_compression_algorithm;
    link.blob_compression_mode = a.blob_compression_mode;
    link.blob_block_size = a.blob_block_size;
    // Links point at the left child's column. A right-hand row is supplied through ReadOwnColumn
    // instead.
    link.ao = left_ao_.get();
    link.field_no = l[i];
    link.is_hidden = false;
    AppendLink(std::move(link));
  }
  if (fields1_.empty())
    throw Exception(is_corresponding ? err::kEmptyCorrespondingList : err::kEmptyUnionList,
                    std::string_view("Empty field list, item count = %d"), {int64_t{0}});
  if (compares) {
    left_ao_->SortResult(fields1_);
    right_ao_->SortResult(fields2_);
  }
  if (!all_) {
    std::string names;
    for (int32_t i = 0; i < FieldCount(); ++i) names += Link(i).field_name + ";";
    ApplyDistinct(names);
  }
  MakeFieldNamesUnique();
  // Display names follow the field names only after MakeFieldNamesUnique, so duplicate names shown
  // to the user are made distinct too.
  for (int32_t i = 0; i < FieldCount(); ++i) Links()[i].display_name = Links()[i].field_name;
}

bool AOUnion::ReadOwnColumn(Variant& value, int32_t field_no) {
  if (show_left_) return false;
  // field_no is the result column index. It also indexes fields2_, because links and pairs were
  // appended together.
  right_ao_->GetFieldValue(value, fields2_.at(static_cast<size_t>(field_no)));
  return true;
}

int AOUnion::CompareCurrent() {
  return CompareRows(*left_ao_, fields1_, *right_ao_, fields2_, err::kUnionCompare);
}

int64_t AOUnion::DoGetRecordCount() {
  // This adds both children's counts, so it counts every input row, even ones INTERSECT, EXCEPT or
  // DISTINCT leave out.
  return left_ao_->GetRecordCount() + right_ao_->GetRecordCount();
}

// Puts the operator on the next row to show, starting from the inputs' current rows.
void AOUnion::Step() {
  AO& l = *left_ao_;
  AO& r = *right_ao_;
  eof_ = false;
  switch (union_type_) {
    case UnionType::Union:
      // UNION ALL shows all of the left child, then all of the right. The right child is first
      // positioned only when the left one runs out.
      if (all_) {
        if (show_left_ && l.GetEof()) {
          show_left_ = false;
          r.First();
        }
        eof_ = !show_left_ && r.GetEof();
        return;
      }
      if (l.GetEof() && r.GetEof()) eof_ = true;
      else if (l.GetEof()) show_left_ = false;
      else if (r.GetEof()) show_left_ = true;
      else show_left_ = CompareCurrent() <= 0;
      return;
    case UnionType::Intersect:
      show_left_ = true;
      while (true) {
        if (l.GetEof() || r.GetEof()) { eof_ = true; return; }
        const int c = CompareCurrent();
        if (c == 0) return;
        // INTERSECT advances whichever side is smaller until the current rows are equal, and shows
        // the left row.
        c < 0 ? l.Next() : r.Next();
      }
    case UnionType::Except:
      show_left_ = true;
      while (true) {
        if (l.GetEof()) { eof_ = true; return; }
        if (r.GetEof()) return;
        const int c = CompareCurrent();
        // A left row smaller than the right one has no match and is shown. With ALL, each equal
        // right row cancels one left row. For example, left 1,1,2 against right 1 shows 1,2;
        // without ALL both 1s are skipped and only 2 is shown.
        if (c < 0) return;
        if (c > 0) {
          r.Next();
        } else {
          l.Next();
          if (all_) r.Next();
        }
      }
  }
}

void AOUnion::DoFirst() {
  left_ao_->First();
  show_left_ = true;
  // UNION ALL leaves the right child unpositioned here, because Step calls its First once the left
  // child ends.
  if (!(union_type_ == UnionType::Union && all_)) right_ao_->First();
  Step();
}

void AOUnion::DoNext() {
  if (eof_) return;
  if (show_left_) {
    left_ao_->Next();
    // The condition holds only for INTERSECT ALL, where the matched right row is consumed together
    // with the left one.
    if (union_type_ != UnionType::Union && all_ && union_type_ == UnionType::Intersect)
      right_ao_->Next();
  } else {
    right_ao_->Next();
  }
  Step();
}

}  // namespace vov
