#pragma once
// The conditions of one search or bitmap scan: key conditions on an index (a key buffer
// compared on its leading index fields) and expression conditions, and the choice of the index
// range to scan by its estimated cost.

#include <cstdint>
#include <memory>
#include <vector>

#include "db/engine/search_condition.h"

namespace vov {

// A parsed condition evaluated on a memory record; the SQL layer supplies them.
class ScanExpression {
 public:
  virtual ~ScanExpression() = default;
  virtual bool Evaluate(const uint8_t* record) = 0;
};

struct ScanSearchCondition {
  std::shared_ptr<ScanExpression> expression;  // none for a key condition
  SearchCondition condition = SearchCondition::None;
  std::vector<uint8_t> key_record_buffer;  // the search values in record form (owned copy)
  int32_t key_field_count = 0;             // leading index fields compared
  int32_t index_id = -1;                   // -1: not an index condition
  bool created_from_expression = false;
  bool partial_compare = false;  // strings compare as prefixes

  bool IsIndexCondition() const { return index_id >= 0 && condition != SearchCondition::None; }
  // 1 when the condition bounds keys from below, -1 from above, 0 for equality (both).
  int Direction() const;
};

class ScanSearchConditionArray {
 public:
  const std::vector<ScanSearchCondition>& Items() const { return items_; }
  ScanSearchCondition& Item(int32_t item_no) { return items_.at(static_cast<size_t>(item_no)); }
  const ScanSearchCondition& Item(int32_t item_no) const {
    return items_.at(static_cast<size_t>(item_no));
  }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

  // A condition evaluated on every record, with no index.
  void AddExpression(std::shared_ptr<ScanExpression> expression);
  // 10388 for a condition with neither an expression nor an index.
  void AddCondition(ScanSearchCondition condition);
  // 10413 for an item number outside the array.
  void Delete(int32_t item_no);

 private:
  std::vector<ScanSearchCondition> items_;
};

// One way to scan through an index: a condition, or two on the same index forming a range.
struct IndexScanCandidate {
  int32_t index_id = -1;
  int32_t first_condition = -1;   // item numbers in the condition array
  int32_t second_condition = -1;  // -1: a single condition
  int64_t records_in_range = 0;   // the index's estimate
  int32_t short_key_size = 0;     // bytes of one index entry's key
  // An equality on a single-column index that is unique, primary or auto-increment.
  bool unique_equality = false;
};

struct ScanCostInputs {
  static constexpr int32_t kReferenceSize = 6;  // a record address in an index entry

  int64_t record_count = 0;
  int64_t current_approx_rec_no = 0;  // 0 before the first record
  int32_t disk_record_size = 0;
  int32_t page_data_size = 4096;
  int32_t cursor_index_id = -1;
  // Conditions or a record filter remain to be tested on every record of the range.
  bool other_conditions = false;
};

// The candidate chosen without any estimate of the records in range: the first unique equality,
// else the cursor's own index when it is the only candidate; -1 when the costs must decide.
int32_t ChooseIndexScanWithoutEstimates(const std::vector<IndexScanCandidate>& candidates,
                                        int32_t cursor_index_id);

// The candidate to scan (its position in `candidates`), or -1 to scan the cursor's own order.
int32_t ChooseIndexScan(const std::vector<IndexScanCandidate>& candidates,
                        const ScanCostInputs& inputs);

}  // namespace vov
