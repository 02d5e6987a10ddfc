/*
 * SelectTest builds tables from text descriptions, parses SELECT statements into SQLUnion objects,
 * and reads their results back as "|"-joined text rows. Each prepared statement and the lexer it
 * was read from are kept in fixture vectors until TearDown. Because of that, results can be read
 * after Run returns, and several statements can be alive at once. Read walks the statement's root
 * AO over its output columns. Sorted and TableRows sort rows as strings, so the comparisons do not
 * depend on stored order.
 */
#include "tests/query/support/select_fixture.h"

#include <algorithm>

#include "db/platform/exception.h"

namespace vov::testing {

void SelectTest::SetUp() {
  CreateFile();
  database = Component();
  database->Open();
}

void SelectTest::TearDown() {
  // Statements are released before the lexers they were parsed from.
  statements.clear();
  lexers.clear();
  database.reset();
  ComponentsTest::TearDown();
}

void SelectTest::MakeTable(const std::string& name, const Columns& columns, const TextRows& rows,
                           bool in_memory, const std::string& indexed_column) {
  Table table;
  table.SetSessionName(database->SessionName());
  if (in_memory) {
    table.SetInMemory(true);
  } else {
    table.SetDatabaseName(database->DatabaseName());
  }
  table.SetTableName(name);
  std::vector<char> kinds;
  std::vector<QString> names;
  for (const std::string& c : columns) {
    // Each column is written as "name:kind", and the kind is the last character: "price:F" gives a
    // Double column named price. The kinds handled are I, S, F, B and M.
    const std::string column = c.substr(0, c.find(':'));
    const char kind = c.back();
    kinds.push_back(kind);
    names.push_back(QString::fromStdString(column));
    if (kind == 'I') table.AdvancedFieldDefs().Add(column, AdvancedFieldType::Integer);
    if (kind == 'S') table.AdvancedFieldDefs().Add(column, AdvancedFieldType::String, 20);
    if (kind == 'F') table.AdvancedFieldDefs().Add(column, AdvancedFieldType::Double);
    if (kind == 'B') table.AdvancedFieldDefs().Add(column, AdvancedFieldType::Blob);
    if (kind == 'M') table.AdvancedFieldDefs().Add(column, AdvancedFieldType::Memo);
  }
  // The index has no unique flag and is named after its column, for example BY_k.
  if (!indexed_column.empty()) table.IndexDefs().Add("BY_" + indexed_column, indexed_column);
  // Only a disk table is created before it is opened, while a memory table goes straight to Open.
  if (!in_memory) table.CreateTable();
  table.Open();
  for (const auto& row : rows) {
    table.Append();
    for (size_t k = 0; k < row.size(); ++k) {
      // The text NULL leaves the field null. Every other cell is converted by its column's kind,
      // with B cells stored as UTF-8 bytes.
      if (row[k] == "NULL") continue;
      const QString text = QString::fromStdString(row[k]);
      if (kinds[k] == 'I') table.SetFieldValues(names[k], text.toInt());
      else if (kinds[k] == 'F') table.SetFieldValues(names[k], text.toDouble());
      else if (kinds[k] == 'B') table.SetFieldValues(names[k], text.toUtf8());
      else table.SetFieldValues(names[k], text);
    }
    table.Post();
  }
  table.Close();
}

SQLUnion& SelectTest::Prepare(const std::string& sql) {
  // Each lexer lives in its own unique_ptr, so its address stays fixed as the vector grows.
  lexers.push_back(std::make_unique<Lexer>(sql, nullptr, false));
  Lexer& lexer = *lexers.back();
  lexer.GetNextCommand();
  statements.push_back(std::make_unique<SQLUnion>(lexer, Environment()));
  return *statements.back();
}

QueryResult SelectTest::Read(SQLUnion& statement, bool read_only) {
  QueryResult result;
  result.read_only = read_only;
  AO& root = *statement.RootAO();
  const std::vector<int32_t> columns = root.OutputColumns();
  for (int32_t c : columns) {
    const FieldLink& link = root.Link(c);
    // A column shows its display name when it has one, and its field name otherwise.
    result.header.push_back(link.display_name.empty() ? link.field_name : link.display_name);
  }
  Variant v;
  for (root.First(); !root.GetEof(); root.Next()) {
    std::string row;
    for (size_t k = 0; k < columns.size(); ++k) {
      root.GetFieldValue(v, columns[k]);
      if (k) row += "|";
      // Blob values are copied byte for byte using DataSize instead of going through AsAnsiString.
      if (v.IsNull())
        row += "NULL";
      else if (v.DataType() == BaseFieldType::Blob)
        row += std::string(reinterpret_cast<const char*>(v.pData()),
                           static_cast<size_t>(v.DataSize()));
      else
        row += v.AsAnsiString();
    }
    result.rows.push_back(row);
  }
  return result;
}

QueryResult SelectTest::Run(const std::string& sql, bool request_live) {
  SQLUnion& statement = Prepare(sql);
  bool read_only = false;
  // request_live is passed to the statement, and the read_only flag it reports back is stored in
  // the result.
  statement.ExecSQL(true, nullptr, nullptr, request_live, read_only);
  return Read(statement, read_only);
}

std::vector<std::string> SelectTest::Sorted(const std::string& sql) {
  std::vector<std::string> rows = Run(sql).rows;
  // The sort is by text, so "10|a" comes before "2|b".
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::pair<int32_t, std::string> SelectTest::ErrorOf(const std::string& sql, bool request_live) {
  try {
    Run(sql, request_live);
  } catch (const Exception& e) {
    return {e.NativeError(), e.Text()};
  }
  // A statement that raises nothing gives code 0 and empty text.
  return {0, ""};
}

std::vector<std::string> SelectTest::TableRows(const std::string& name, bool in_memory) {
  Table table;
  table.SetSessionName(database->SessionName());
  if (in_memory) {
    table.SetInMemory(true);
  } else {
    table.SetDatabaseName(database->DatabaseName());
  }
  table.SetTableName(name);
  table.Open();
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string row;
    for (size_t i = 0; i < table.Fields().size(); ++i) {
      const QVariant v = table.FieldValues(table.Fields()[i]->FieldName());
      if (i) row += "|";
      row += v.isNull() ? "NULL" : v.toString().toStdString();
    }
    rows.push_back(row);
  }
  table.Close();
  // Unlike DmlTest::Rows, these rows come back sorted rather than in stored order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace vov::testing
