#pragma once
// Statements run straight from their text over a database component on a file in a private
// folder, and over the memory database: tables made through table components, their rows read
// back as text.

#include <memory>
#include <string>
#include <vector>

#include "db/query/sql_statement.h"
#include "tests/components/support/components_fixture.h"

namespace vov {
class SQLParams;
class Table;
}

namespace vov::testing {

class DmlTest : public ComponentsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The first statement of `sql` made by its kind (INSERT, UPDATE or DELETE) and run; its rows
  // affected. With `in_memory` the statement works on the memory database.
  int32_t Run(const std::string& sql, bool in_memory = false, const SQLParams* params = nullptr);
  // Only parses the statement; what it raises.
  void Parse(const std::string& sql);
  // Parsing `sql` raises `code` with `message` (any message when null).
  void ExpectParseError(const char* sql, int32_t code, const char* message);

  // "lista": ido Integer required, nev String(20), vege String(1); unique index on ido.
  void CreateLista(bool in_memory = false);
  // "t": a Integer, b Integer, s String(10).
  void CreateT(bool in_memory = false, const std::string& name = "t");
  // Rows of `table` in stored order, each field as text ("NULL" for null), joined by "|".
  std::vector<std::string> Rows(const std::string& table, bool in_memory = false);
  std::unique_ptr<Table> OpenTable(const std::string& table, bool in_memory = false);

  std::unique_ptr<Database> database;
  std::vector<std::string> memory_tables;  // dropped at the end
};

}  // namespace vov::testing
