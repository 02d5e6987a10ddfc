/*
 * AOFixture owns one in-memory database and session, builds tables through LocalCursor, and hands
 * out AOTable scans that read those cursors through a shared AOResultStore. Parse, Col, ExprItem
 * and Select build the expressions and select lists that operators take. A row's cells can mix
 * integers, text, doubles and kNull, and a null cell is simply left unwritten.
 */
#pragma once
// Small memory tables for operator tests, expressions parsed from text, and an operator's rows
// read back as text ("1|abc|NULL" per row).

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "db/engine/field_def.h"
#include "db/engine/local_cursor.h"
#include "db/memory/memory_database_data.h"
#include "db/memory/memory_table_data.h"
#include "db/sql/ao.h"
#include "db/sql/ao_table.h"
#include "db/sql/expression_parser.h"
#include "db/sql/lexer.h"
#include "tests/memory/cursor_fixture.h"
#include "tests/sql/support/expr_builders.h"

namespace vov::testing {

using Cell = std::variant<std::monostate, int, std::string, double>;
// Table skips a monostate cell, so the field is never written for that row.
inline const Cell kNull = std::monostate{};
using Rows = std::vector<std::vector<Cell>>;

// size goes to SetFieldDefDataType along with the type; AB passes 20 for its String column.
struct Column {
  std::string name;
  AdvancedFieldType type;
  int32_t size = 0;
};

// Lexes with no parameter list and selects the first command before parsing. condition chooses
// between ParseCondition and ParseValue.
inline std::unique_ptr<Expression> Parse(const std::string& text, bool condition = true) {
  Lexer lexer(text, nullptr, false);
  lexer.GetNextCommand();
  ExpressionParser parser(lexer);
  return std::make_unique<Expression>(condition ? parser.ParseCondition() : parser.ParseValue());
}

inline SelectListItem Col(const std::string& name, const std::string& table = "",
                          const std::string& alias = "") {
  SelectListItem item;
  item.table_name = table;
  item.field_name = name;
  // A name of "*" sets all_fields, so Col("*", "t") stands for every field of t.
  item.all_fields = name == "*";
  item.pseudonym = alias;
  return item;
}

inline SelectListItem ExprItem(const std::string& text, const std::string& alias = "") {
  SelectListItem item;
  item.is_expression = true;
  item.value_expr = Parse(text, false);
  item.pseudonym = alias;
  return item;
}

template <typename... Items>
SelectList Select(Items... items) {
  SelectList list;
  (list.push_back(std::move(items)), ...);
  return list;
}

class AOFixture {
 public:
  // store holds the addresses of database and session, so a copied or moved fixture would point at
  // the old members.
  AOFixture() : database(MemoryTableData::BTreeIndexes()) { store = {&database, &session}; }

  // Creates and fills a table; the cursor stays open for the fixture's life.
  LocalCursor& Table(const std::string& name, const std::vector<Column>& columns,
                     const Rows& rows) {
    FieldDefs fields;
    for (const Column& c : columns) {
      FieldDef* f = fields.AddCreated();
      f->SetName(c.name);
      f->SetFieldDefDataType(c.type, c.size);
    }
    // Offsets are recalculated once all fields exist, before the table is created from them.
    fields.RecalcFieldOffsets();
    IndexDefs indexes;
    ConstraintDefs constraints;
    auto cursor = std::make_unique<LocalCursor>(database, session, name);
    cursor->CreateTable(fields, indexes, constraints);
    cursor->OpenTableByFieldDefs();
    for (const auto& row : rows) {
      cursor->InternalInsert();
      // Cells map to columns by position. A row shorter than the column list leaves the remaining
      // fields unset.
      for (size_t k = 0; k < row.size(); ++k) {
        Variant v;
        if (std::holds_alternative<int>(row[k])) v.SetAsInteger(std::get<int>(row[k]));
        else if (std::holds_alternative<std::string>(row[k]))
          v.SetAsAnsiString(std::get<std::string>(row[k]));
        else if (std::holds_alternative<double>(row[k])) v.SetAsDouble(std::get<double>(row[k]));
        else continue;
        cursor->SetFieldValue(v, static_cast<int32_t>(k), true);
      }
      cursor->InternalPost(true);
      // Each posted row's error code is checked, with the cursor's message in the failure.
      EXPECT_EQ(cursor->ErrorCode(), 0) << cursor->ErrorMessage();
    }
    // Cursors live in unique_ptrs, so references returned earlier stay valid as the vector grows.
    tables.push_back(std::move(cursor));
    return *tables.back();
  }
  // Two-column table (A Integer, B String(20)).
  LocalCursor& AB(const std::string& name, const Rows& rows) {
    return Table(name, {{"A", AdvancedFieldType::Integer}, {"B", AdvancedFieldType::String, 20}},
                 rows);
  }
  // Searches only the tables made by this fixture. With no match it records a failure and returns
  // null.
  std::unique_ptr<AO> Scan(const std::string& name, const std::string& alias = "") {
    for (auto& t : tables)
      if (t->TableName() == name) return std::make_unique<AOTable>(name, alias, *t, store);
    ADD_FAILURE() << "no table " << name;
    return nullptr;
  }

  // A scan showing every column, as SELECT * gives it.
  std::unique_ptr<AO> ScanAll(const std::string& name) {
    auto scan = Scan(name);
    SelectList all;
    // An empty list with false makes the scan show every column.
    scan->SetResultFields(all, false);
    return scan;
  }

  // The output rows of an executed operator, each as its values joined by "|".
  static std::vector<std::string> Read(AO& ao) {
    std::vector<std::string> out;
    const std::vector<int32_t> columns = ao.OutputColumns();
    Variant v;
    for (ao.First(); !ao.GetEof(); ao.Next()) {
      std::string row;
      for (size_t k = 0; k < columns.size(); ++k) {
        ao.GetFieldValue(v, columns[k]);
        if (k) row += "|";
        row += v.IsNull() ? "NULL" : v.AsAnsiString();
      }
      out.push_back(row);
    }
    return out;
  }
  static std::vector<std::string> Result(AO& ao) {
    // Executes the operator first, so its rows exist for Read.
    ao.Execute(true);
    return Read(ao);
  }

  TestSession session;
  MemoryDatabaseData database;
  AOResultStore store;
  std::vector<std::unique_ptr<LocalCursor>> tables;
};

}  // namespace vov::testing
