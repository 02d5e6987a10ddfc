#pragma once
// A cursor's record read as an expression's row: the cursor's current record, or a record
// buffer of its table handed in (a scan testing a record before it becomes current).

#include <cstdint>
#include <string>

#include "db/engine/cursor.h"
#include "db/sql/expr_node.h"

namespace vov {

class CursorRowSource : public RowSource {
 public:
  // The cursor must outlive this source and keep its field definitions while bound.
  explicit CursorRowSource(Cursor& cursor) : cursor_(cursor) {}

  // Columns are table field numbers: names are looked up among the table's fields, then among
  // the cursor's visible fields (their aliases).
  int32_t FindColumn(const std::string& table, const std::string& name) const override;
  AdvancedFieldType ColumnType(int32_t column) const override;
  int32_t ColumnSize(int32_t column) const override;
  // Values link to the record's bytes. BLOB columns raise 30466: their bytes are not in the
  // record.
  void ReadColumn(int32_t column, Variant& value) override;

  // The name that qualifies the columns instead of the table's own (an alias in FROM).
  void SetTableAlias(std::string alias) { alias_ = std::move(alias); }
  // A memory record of the cursor's table; null reads the cursor's current record.
  void SetRecord(const uint8_t* record) { record_ = record; }

 private:
  Cursor& cursor_;
  const uint8_t* record_ = nullptr;
  std::string alias_;
};

}  // namespace vov
