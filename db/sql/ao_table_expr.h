#pragma once
// One-child stages: projection and filter (computed columns, WHERE over a child), and TOP.

#include <memory>

#include "db/sql/ao.h"

namespace vov {

class AOTableExpr : public AO {
 public:
  explicit AOTableExpr(std::unique_ptr<AO> child);
  void SetTopRowCount(int64_t first_row_no, int64_t top_row_count) override;

 protected:
  void DoFirst() override { left_ao_->First(); }
  void DoNext() override { left_ao_->Next(); }
  bool DoGetEof() override { return left_ao_->GetEof(); }
  int64_t DoGetRecordCount() override { return left_ao_->GetRecordCount(); }
};

// TOP n, m: n rows starting at input row m, counted after the child's own filter.
class AOSQLTopRowCount : public AOTableExpr {
 public:
  explicit AOSQLTopRowCount(std::unique_ptr<AO> child) : AOTableExpr(std::move(child)) {}
  void SetTopRowCount(int64_t first_row_no, int64_t top_row_count) override;
};

}  // namespace vov
