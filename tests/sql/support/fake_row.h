/*
 * Holds a test row as an ordered list of name/value pairs and answers RowSource lookups against
 * it. Set adds a column or replaces one of the same full name. FindColumn returns the list index
 * of the first match, and ColumnType and ReadColumn index the list with it directly. Indexes stay
 * valid because Set never removes or reorders entries.
 */
#pragma once
// A row of named values in memory, standing for a cursor's or an operator's row.

#include <string>
#include <utility>
#include <vector>

#include "db/platform/collation.h"
#include "db/sql/expr_node.h"

namespace vov::testing {

class FakeRow : public RowSource {
 public:
  // Columns may be qualified as "T.NAME".
  void Set(const std::string& name, Variant value) {
    for (auto& c : columns_)
      if (c.first == name) {
        c.second = std::move(value);
        return;
      }
    columns_.emplace_back(name, std::move(value));
  }
  int32_t FindColumn(const std::string& table, const std::string& name) const override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const std::string& full = columns_[i].first;
      const size_t dot = full.find('.');
      const std::string t = dot == std::string::npos ? "" : full.substr(0, dot);
      const std::string n = dot == std::string::npos ? full : full.substr(dot + 1);
      // An empty table matches any column: "T.A" is found by ("", "a") and ("t", "A"). An
      // unqualified "A" has an empty table part, so a lookup naming a table skips it.
      if (SameNameIgnoringCase(n, name) && (table.empty() || SameNameIgnoringCase(t, table)))
        return static_cast<int32_t>(i);
    }
    return -1;
  }
  AdvancedFieldType ColumnType(int32_t c) const override {
    return BaseToAdvancedFieldType(columns_[static_cast<size_t>(c)].second.DataType());
  }
  // Every column reports width 20, whatever its value holds.
  int32_t ColumnSize(int32_t) const override { return 20; }
  void ReadColumn(int32_t c, Variant& value) override {
    value.Assign(columns_[static_cast<size_t>(c)].second, false);
  }

 private:
  std::vector<std::pair<std::string, Variant>> columns_;
};

}  // namespace vov::testing
