#pragma once
// The table operator: the rows of one opened table, filtered by its cursor, never copied.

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
};

}  // namespace vov
