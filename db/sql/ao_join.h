#pragma once
// Joins of two inputs: cross, inner, left, right and full outer, on join columns (a merge over
// inputs sorted through indexes) and/or a join condition.

#include <memory>
#include <string>
#include <vector>

#include "db/sql/ao.h"

namespace vov {

enum class JoinType : uint8_t { Inner, LeftOuter, RightOuter, FullOuter, Cross };

// A join column as written: its qualifier (may be empty) and its name.
struct JoinField {
  std::string table_name;
  std::string field_name;
};

class AOJoin : public AO {
 public:
  // Join columns pair fields1[i] with fields2[i]; `join_condition` may be none.
  AOJoin(std::unique_ptr<AO> left, std::unique_ptr<AO> right, JoinType join_type,
         bool is_natural, const std::vector<JoinField>& fields1,
         const std::vector<JoinField>& fields2, std::unique_ptr<Expression> join_condition);
  void Execute(bool is_root_ao, AO* parent_query_ao = nullptr) override;
  JoinType Type() const { return join_type_; }

 protected:
  void DoFirst() override;
  void DoNext() override;
  bool DoGetEof() override { return row_ >= rows_.size(); }
  int64_t DoGetRecordCount() override;
  void ReleaseChildren() override { rows_.clear(); }

 private:
  // One output row: a position in each input, or none for a side that reads as null.
  struct Pair {
    CursorPosition left;
    CursorPosition right;
    bool left_null = false;
    bool right_null = false;
  };
  void Pairs();
  void MergePairs(AO& outer, AO& inner, bool outer_is_left, bool keep_unmatched);
  void LoopPairs(AO& outer, AO& inner, bool outer_is_left, bool keep_unmatched);
  void FullPairs();
  void Emit(AO* left, AO* right);
  void ShowRow();
  bool KeyHasNull(AO& side, const std::vector<int32_t>& fields);
  int CompareKeys(AO& left, AO& right);
  bool ConditionHolds();

  JoinType join_type_;
  std::vector<int32_t> fields1_;  // join columns of the left child (child column numbers)
  std::vector<int32_t> fields2_;  // of the right child
  std::unique_ptr<Expression> join_condition_;
  std::vector<Pair> rows_;
  size_t row_ = 0;
};

}  // namespace vov
