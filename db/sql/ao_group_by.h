#pragma once
// Grouping: one row per run of equal group values of the sorted input, with the aggregates of
// the run; without group columns the whole input is one group (one row even when empty).

#include <memory>
#include <vector>

#include "db/sql/ao.h"
#include "db/sql/ao_join.h"

namespace vov {

class AOGroupBy : public AO {
 public:
  // `group_by` lists the GROUP BY items (empty: one group); `select_list` serves to find an
  // item named by a select alias.
  AOGroupBy(std::unique_ptr<AO> child, const SelectList& select_list,
            const std::vector<JoinField>& group_by);
  void SetResultFields(SelectList& select_list, bool distinct) override;
  void Execute(bool is_root_ao, AO* parent_query_ao = nullptr) override;

 protected:
  void DoFirst() override;
  void DoNext() override;
  bool DoGetEof() override { return eof_; }
  int64_t DoGetRecordCount() override { return left_ao_->GetRecordCount(); }
  bool ReadOwnColumn(Variant& value, int32_t field_no) override;
  void ReleaseChildren() override { saved_.clear(); }

 private:
  void ProduceGroup();
  void InitAggregates();
  void AccumulateRow();
  bool SameGroup();
  void SaveRow();
  // Whether every column read outside an aggregate in `node` is a group column.
  bool UsesOnlyGroupColumns(const ExprNode* node);

  bool all_fields_;
  std::vector<int32_t> fields_;  // group columns (own link numbers)
  std::vector<Variant> group_values_;
  std::vector<Variant> saved_;    // child values of the row the output shows, per link
  bool saved_valid_ = false;
  bool accumulating_ = false;
  bool eof_ = true;
  bool produced_ = false;
};

}  // namespace vov
