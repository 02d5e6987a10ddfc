/*
 * Tests ParseTableReference on its own. Read puts a lexer on the text, moves it to its first
 * command, parses one reference with default TableReferenceCodes and reports the token it stops
 * on. The first test checks every field of the parsed reference and that stopping token. The
 * second checks that each malformed reference throws an Exception with its code, its text and a
 * 1-based position.
 */
#include "db/query/sql_table_reference.h"

#include <gtest/gtest.h>

#include <string>

#include "db/platform/exception.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov {
namespace {

// Reads a reference from the start of `text`; `rest` is the token it stops on.
SQLTableReference Read(const std::string& text, std::string* rest = nullptr) {
  Lexer lexer(text, nullptr, false);
  lexer.GetNextCommand();
  SQLTableReference reference = ParseTableReference(lexer, TableReferenceCodes{});
  // Empty when the reference runs to the end of the text; otherwise the following token, which the
  // parser left unread.
  if (rest) *rest = lexer.Peek().text;
  return reference;
}

// Shown by the cases: MEMORY in either case sets in_memory, a quoted file before the '.' keeps its
// spaces, brackets are stripped from names and aliases, AS is optional, and the quoted password is
// unquoted. "lista where" takes no alias, while "lista l set" takes l and stops at set.
TEST(SQLTableReferenceTest, ReadsEveryPartOfAReference) {
  struct Case {
    const char* text;
    bool in_memory;
    const char* file;
    const char* table;
    const char* alias;
    const char* password;
    const char* rest;
  } cases[] = {
      {"lista", false, "", "lista", "", "", ""},
      {"lista where", false, "", "lista", "", "", "where"},
      {"lista l set", false, "", "lista", "l", "", "set"},
      {"lista as l", false, "", "lista", "l", "", ""},
      {"memory t", true, "", "t", "", "", ""},
      {"memory t x", true, "", "t", "x", "", ""},
      {"'/tmp/a b.vov'.lista password 'titok' where", false, "/tmp/a b.vov", "lista", "", "titok",
       "where"},
      {"[my table] as [x y]", false, "", "my table", "x y", "", ""},
      {"MEMORY [t]", true, "", "t", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string rest;
    SQLTableReference r = Read(c.text, &rest);
    EXPECT_EQ(r.in_memory, c.in_memory) << c.text;
    EXPECT_EQ(r.database_file_name, c.file) << c.text;
    EXPECT_EQ(r.table_name, c.table) << c.text;
    EXPECT_EQ(r.alias, c.alias) << c.text;
    EXPECT_EQ(r.password, c.password) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

// "f." is two characters long, so the missing table name after the dot is reported as '' at column
// 3, just past the end of the text.
TEST(SQLTableReferenceTest, MissingPartsRaiseTheirCodes) {
  struct Case {
    const char* text;
    int32_t code;
    const char* message;
  } cases[] = {
      {", x", 30230, "Table name expected, but ',' found at line 1, column 1"},
      {"f.", 30231, "Table name expected, but '' found at line 1, column 3"},
      {"t as ,", 30177, "Field pseudonym expected, but ',' found at line 1, column 6"},
      {"t password x", 30238,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
       "column 12"},
  };
  for (const Case& c : cases) {
    try {
      Read(c.text);
      ADD_FAILURE() << c.text << " was read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.text;
      EXPECT_EQ(e.Text(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace vov
