#pragma once
// The table operator: the rows of one opened table, filtered by its cursor. The table is never
// copied; only the few rows of a key range are, when an order their index does not serve is
// asked for (an index built on the whole table would cost more than the range saved).

#include <string>

#include "db/sql/ao.h"

namespace vov {

class AOTable : public AO {
 public:
  // The cursor is open on the table and, like the store, outlives the operator.
  AOTable(std::string table_name, std::string table_alias, LocalCursor& table,
          const AOResultStore& store);
  void Execute(bool is_root_ao, AO* parent_query_ao = nullptr) override;
  void SetResultFields(SelectList& select_list, bool distinct) override;
  void SortResult(const std::vector<int32_t>& field_nos) override;

 private:
  // Copies the rows the cursor shows into a result table, which becomes the operator's rows.
  void CopyVisibleRows();
};

}  // namespace vov
