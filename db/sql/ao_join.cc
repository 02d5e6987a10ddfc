/*
 * Joins two children into rows of both. The constructor links the left child's columns, then the
 * right's, and resolves the join columns into child column numbers: fields1_ on the left, fields2_
 * on the right. Execute sorts both children on them. DoFirst then builds every output row at once
 * in rows_ as a pair of saved child positions, which DoNext and ShowRow replay. The join condition
 * is evaluated on the children's current rows while the pairs are built.
 */
#include "db/sql/ao_join.h"

#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/sql/ao_errors.h"

namespace vov {
namespace {

// The one column of `side` that a join column names, as a child column number.
int32_t ResolveJoinField(AO& join, AO& left, const JoinField& field, int32_t code, int32_t i,
                         bool* from_left) {
  // The name must match exactly one column of the join, so a missing or ambiguous name throws with
  // the caller's code. The result is the child's column number, and from_left tells which child
  // owns it.
  std::vector<int32_t> found;
  const int32_t count = join.FieldExists(field.field_name, field.table_name, true, &found);
  if (count != 1)
    throw Exception(code,
                    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = "
                    "%d, FieldExists = %d",
                    {field.table_name, field.field_name, int64_t{i}, int64_t{count}});
  const FieldLink& link = join.Link(found.front());
  *from_left = link.ao == &left;
  return link.field_no;
}

}  // namespace

AOJoin::AOJoin(std::unique_ptr<AO> left, std::unique_ptr<AO> right, JoinType join_type,
               bool is_natural, const std::vector<JoinField>& fields1,
               const std::vector<JoinField>& fields2, std::unique_ptr<Expression> join_condition)
    : join_type_(join_type), join_condition_(std::move(join_condition)) {
  // An inner join with no condition and no columns pairs every row, so it runs as a cross join.
  if (join_type_ == JoinType::Inner && !is_natural && !join_condition_ && fields1.empty() &&
      fields2.empty())
    join_type_ = JoinType::Cross;
  if (join_type_ != JoinType::Cross && !is_natural && fields1.size() != fields2.size())
    throw Exception(err::kJoinListLengths, "Error - different list lengths. L1 = %d, L2 = %d",
                    {int64_t(fields1.size()), int64_t(fields2.size())});
  left_ao_ = std::move(left);
  right_ao_ = std::move(right);
  LinkChildColumns(left_ao_.get(), true);
  const int32_t left_count = FieldCount();
  LinkChildColumns(right_ao_.get(), true);
  if (is_natural) {
    // Each right column is paired with the first left column of the same name, ignoring case, and
    // both are shown.
    for (int32_t r = left_count; r < FieldCount(); ++r)
      for (int32_t l = 0; l < left_count; ++l) {
        if (!SameNameIgnoringCase(Link(l).field_name, Link(r).field_name)) continue;
        fields1_.push_back(Link(l).field_no);
        fields2_.push_back(Link(r).field_no);
        Links()[l].is_hidden = Links()[r].is_hidden = false;
        Require(l);
        Require(r);
        break;
      }
  }
  if (join_type_ != JoinType::Cross) {
    for (size_t i = 0; i < fields1.size(); ++i) {
      bool first_left = false, second_left = false;
      const int32_t a = ResolveJoinField(*this, *left_ao_, fields1[i], err::kJoinField1,
                                         static_cast<int32_t>(i), &first_left);
      const int32_t b = ResolveJoinField(*this, *left_ao_, fields2[i], err::kJoinField2,
                                         static_cast<int32_t>(i), &second_left);
      if (first_left == second_left)
        throw Exception(err::kJoinSameTable,
                        "Both join fields are from the same table. Field1 = '%s', Field2 = "
                        "'%s', No1 = %d, No2 = %d.",
                        {fields1[i].field_name, fields2[i].field_name, int64_t{a}, int64_t{b}});
      // Pairs are stored left column first, whatever order they were written in; e.g. ON B.Y = A.X
      // with A on the left stores X, then Y.
      fields1_.push_back(first_left ? a : b);
      fields2_.push_back(first_left ? b : a);
    }
  }
  MakeFieldNamesUnique();
}

void AOJoin::Execute(bool is_root_ao, AO* parent_query_ao) {
  // A parent may ask again after this join was materialised and its children freed.
  if (executed_) return;
  if (join_condition_) join_condition_->AssignRows(this, parent_query_ao);
  // The children are executed by the base; their rows must arrive sorted on the join columns.
  is_root_ao_ = is_root_ao;
  left_ao_->Execute(false, parent_query_ao);
  right_ao_->Execute(false, parent_query_ao);
  // Without join columns there is nothing to sort on, and pairs are found by trying every
  // combination.
  if (!fields1_.empty()) {
    left_ao_->SortResult(fields1_);
    right_ao_->SortResult(fields2_);
  }
  AO::Execute(is_root_ao, parent_query_ao);
}

int64_t AOJoin::DoGetRecordCount() {
  // Cross rows are counted as a product, e.g. 3 by 4 gives 12, without looking at rows_.
  if (join_type_ == JoinType::Cross)
    return left_ao_->GetRecordCount() * right_ao_->GetRecordCount();
  return static_cast<int64_t>(rows_.size());
}

bool AOJoin::KeyHasNull(AO& side, const std::vector<int32_t>& fields) {
  Variant v;
  for (int32_t f : fields) {
    side.GetFieldValue(v, f);
    if (v.IsNull()) return true;
  }
  return false;
}

int AOJoin::CompareKeys(AO& left, AO& right) {
  return CompareRows(left, fields1_, right, fields2_, err::kJoinCompare);
}

// The null flags are cleared first so the condition reads both children's current rows rather than
// the absent-side marks left by ShowRow.
bool AOJoin::ConditionHolds() {
  if (!join_condition_) return true;
  left_ao_null_ = right_ao_null_ = false;
  return join_condition_->GetResult();
}

// A missing side is recorded as absent; each present side's position is saved so ShowRow can
// return to it.
void AOJoin::Emit(AO* left, AO* right) {
  Pair p;
  p.left_null = left == nullptr;
  p.right_null = right == nullptr;
  if (left) p.left = left->SavePos();
  if (right) p.right = right->SavePos();
  rows_.push_back(p);
}

// Both inputs are sorted on the keys. run_start keeps the first inner row whose key is not below
// an earlier outer key, so an outer row with a repeated key rescans the same run. Example: outer
// keys 1,1,3 and inner 1,2,3 give both outer 1s the inner 1, then the 3 skips past 1 and 2 to its
// partner.
void AOJoin::MergePairs(AO& outer, AO& inner, bool outer_is_left, bool keep_unmatched) {
  AO& l = outer_is_left ? outer : inner;
  AO& r = outer_is_left ? inner : outer;
  const std::vector<int32_t>& outer_fields = outer_is_left ? fields1_ : fields2_;
  auto emit = [&](bool matched) {
    if (outer_is_left) Emit(&outer, matched ? &inner : nullptr);
    else Emit(matched ? &inner : nullptr, &outer);
  };
  inner.First();
  bool run_valid = !inner.GetEof();
  CursorPosition run_start = run_valid ? inner.SavePos() : CursorPosition{};
  for (outer.First(); !outer.GetEof(); outer.Next()) {
    int links = 0;
    if (!KeyHasNull(outer, outer_fields) && run_valid) {
      inner.RestorePos(run_start);
      // Inner keys below the outer key (nulls are lowest) can never match a later outer row.
      while (!inner.GetEof()) {
        const int c = CompareKeys(l, r);
        // The test flips with outer_is_left because CompareKeys always compares the left row with
        // the right one.
        if (outer_is_left ? c <= 0 : c >= 0) break;
        inner.Next();
      }
      // Once the inner side runs out, no later outer key can match, so only unmatched rows follow.
      if (inner.GetEof()) {
        run_valid = false;
      } else {
        run_start = inner.SavePos();
        while (!inner.GetEof() && CompareKeys(l, r) == 0) {
          if (ConditionHolds()) {
            emit(true);
            ++links;
          }
          inner.Next();
        }
      }
    }
    if (links == 0 && keep_unmatched) emit(false);
  }
}

// Every pair is tested by the condition alone; an outer row with no passing partner is kept on its
// own when keep_unmatched is set.
void AOJoin::LoopPairs(AO& outer, AO& inner, bool outer_is_left, bool keep_unmatched) {
  for (outer.First(); !outer.GetEof(); outer.Next()) {
    int links = 0;
    for (inner.First(); !inner.GetEof(); inner.Next()) {
      if (!ConditionHolds()) continue;
      outer_is_left ? Emit(&outer, &inner) : Emit(&inner, &outer);
      ++links;
    }
    if (links == 0 && keep_unmatched) outer_is_left ? Emit(&outer, nullptr) : Emit(nullptr, &outer);
  }
}

void AOJoin::FullPairs() {
  AO& l = *left_ao_;
  AO& r = *right_ao_;
  if (fields1_.empty()) {
    // Without join columns: every left row with its partners, then the right rows none took.
    std::vector<CursorPosition> unmatched_right;
    // This pass stops at the first left row that takes each right row.
    for (r.First(); !r.GetEof(); r.Next()) {
      bool taken = false;
      for (l.First(); !l.GetEof() && !taken; l.Next()) taken = ConditionHolds();
      if (!taken) unmatched_right.push_back(r.SavePos());
    }
    LoopPairs(l, r, true, true);
    for (const CursorPosition& p : unmatched_right) rows_.push_back({{}, p, true, false});
    return;
  }
  // With join columns the sorted inputs are merged. An exhausted side, a null key or a lower key
  // sends that row out alone and advances its side.
  l.First();
  r.First();
  while (!l.GetEof() || !r.GetEof()) {
    if (r.GetEof()) { Emit(&l, nullptr); l.Next(); continue; }
    if (l.GetEof()) { Emit(nullptr, &r); r.Next(); continue; }
    const bool lnull = KeyHasNull(l, fields1_);
    const bool rnull = KeyHasNull(r, fields2_);
    if (lnull && rnull) {
      Emit(&l, nullptr);
      Emit(nullptr, &r);
      l.Next();
      r.Next();
      continue;
    }
    if (lnull) { Emit(&l, nullptr); l.Next(); continue; }
    if (rnull) { Emit(nullptr, &r); r.Next(); continue; }
    const int c = CompareKeys(l, r);
    if (c < 0) { Emit(&l, nullptr); l.Next(); continue; }
    if (c > 0) { Emit(nullptr, &r); r.Next(); continue; }
    // A run of equal keys on both sides: pair them under the condition.
    std::vector<CursorPosition> run;
    std::vector<bool> taken;
    // Collects every right row equal to the current left key, then tries each left row of that key
    // against all of them. Example: left 1,1,2 with right 1,3 pairs both 1s with the right 1,
    // sends the left 2 out alone, then the right 3.
    for (; !r.GetEof() && CompareKeys(l, r) == 0; r.Next()) run.push_back(r.SavePos());
    taken.assign(run.size(), false);
    const bool right_ended = r.GetEof();
    const CursorPosition after_run = right_ended ? CursorPosition{} : r.SavePos();
    for (; !l.GetEof(); l.Next()) {
      r.RestorePos(run.front());
      if (CompareKeys(l, r) != 0) break;
      int links = 0;
      for (size_t k = 0; k < run.size(); ++k) {
        r.RestorePos(run[k]);
        if (!ConditionHolds()) continue;
        Emit(&l, &r);
        taken[k] = true;
        ++links;
      }
      if (links == 0) Emit(&l, nullptr);
    }
    // Run rows that no left row took appear after the run with no left partner.
    for (size_t k = 0; k < run.size(); ++k)
      if (!taken[k]) rows_.push_back({{}, run[k], true, false});
    if (right_ended) {
      // Leave the right input at its end.
      r.RestorePos(run.back());
      r.Next();
    } else {
      r.RestorePos(after_run);
    }
  }
}

void AOJoin::Pairs() {
  rows_.clear();
  AO& l = *left_ao_;
  AO& r = *right_ao_;
  switch (join_type_) {
    case JoinType::Cross:
      for (l.First(); !l.GetEof(); l.Next())
        for (r.First(); !r.GetEof(); r.Next()) Emit(&l, &r);
      break;
    case JoinType::Inner:
    case JoinType::LeftOuter: {
      const bool keep = join_type_ == JoinType::LeftOuter;
      fields1_.empty() ? LoopPairs(l, r, true, keep) : MergePairs(l, r, true, keep);
      break;
    }
    case JoinType::RightOuter:
      // A right outer join walks the right side as the outer one and keeps its unmatched rows.
      fields1_.empty() ? LoopPairs(r, l, false, true) : MergePairs(r, l, false, true);
      break;
    case JoinType::FullOuter:
      FullPairs();
      break;
  }
}

void AOJoin::ShowRow() {
  if (row_ >= rows_.size()) return;
  const Pair& p = rows_[row_];
  left_ao_null_ = p.left_null;
  right_ao_null_ = p.right_null;
  if (!p.left_null) left_ao_->RestorePos(p.left);
  if (!p.right_null) right_ao_->RestorePos(p.right);
}

void AOJoin::DoFirst() {
  // Every First rebuilds all pairs from the children.
  Pairs();
  row_ = 0;
  ShowRow();
}

void AOJoin::DoNext() {
  if (row_ < rows_.size()) ++row_;
  ShowRow();
}

}  // namespace vov
