// CREATE TABLE: every type name and column option reaches the stored definition, the table
// enforces what the statement declared, IF NOT EXISTS and an existing table, tables in another
// file, defaults that read back as given, and the statement's syntax errors with positions.

#include <gtest/gtest.h>

#include <QDateTime>

#include <clocale>
#include <functional>
#include <string>

#include "db/engine/field_types.h"
#include "db/platform/exception.h"
#include "tests/query/support/ddl_fixture.h"

namespace vov::testing {
namespace {

using A = AdvancedFieldType;

// Each test here runs once for each value of the Bool parameter the suite is instantiated with
// below, and EngineName names the two runs.
class DDLCreateTableTest : public DDLBothEnginesTest {
 protected:
  // The stored definition of `column` in table t, read from the table after it was made.
  AdvFieldDef StoredField(const std::string& column) {
    auto table = OpenTable("t");
    // Find gives null for a column the table lacks. EXPECT_NE records that but goes on, so a
    // default AdvFieldDef is returned in its place and the caller's checks fail on its fields
    // instead of dereferencing null.
    const AdvFieldDef* def = table->RestructureFieldDefs().Find(column);
    EXPECT_NE(def, nullptr) << column;
    return def ? *def : AdvFieldDef();
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, DDLCreateTableTest, ::testing::Bool(), EngineName);

// These are the types whose CREATE TABLE name takes a length in parentheses. The test uses this
// both to build the statement and to decide which stored size it expects.
bool Sized(A type) {
  return IsStringAdvancedType(type) || IsWideStringAdvancedType(type) || type == A::Bytes ||
         type == A::VarBytes;
}

TEST_P(DDLCreateTableTest, EveryTypeNameMakesAColumnOfItsType) {
  // One statement declares a column for every row of FieldTypeTable. Column i is named "c<i>", and
  // a sized type gets length 10+i: if row 3 is sized, its column reads "c3 <name>(13)". Giving
  // each column its own length shows a swapped size.
  std::string sql = "create table t (";
  const SqlFieldType* rows = FieldTypeTable();
  for (int i = 0; i < kFieldTypeTableSize; ++i) {
    if (i > 0) sql += ", ";
    sql += "c" + std::to_string(i) + " " + std::string(rows[i].sql_name);
    if (Sized(rows[i].advanced)) sql += "(" + std::to_string(10 + i) + ")";
  }
  Run(sql + ")");
  auto table = OpenTable("t");
  // ASSERT rather than EXPECT, so the loop below never asks Item for an index past the stored
  // count.
  ASSERT_EQ(table->RestructureFieldDefs().Count(), kFieldTypeTableSize);
  for (int i = 0; i < kFieldTypeTableSize; ++i) {
    SCOPED_TRACE(rows[i].sql_name);
    const AdvFieldDef& def = table->RestructureFieldDefs().Item(i);
    EXPECT_EQ(def.name, "c" + std::to_string(i));
    EXPECT_EQ(def.data_type, rows[i].advanced);
    if (Sized(rows[i].advanced)) {
      EXPECT_EQ(def.size, 10 + i);
    } else if (rows[i].advanced != A::Guid) {
      EXPECT_EQ(def.size, 0);
    }
  }
}

// Each case creates t with an id column and the column c, checks c's stored definition, then drops
// t so the next case can use the name again.
TEST_P(DDLCreateTableTest, ColumnOptionsLandInTheStoredDefinition) {
  struct Case {
    const char* column;  // definition of column c
    std::function<void(const AdvFieldDef&)> check;
  } cases[] = {
      {"c integer not null", [](const AdvFieldDef& d) { EXPECT_TRUE(d.required); }},
      {"c integer null", [](const AdvFieldDef& d) { EXPECT_FALSE(d.required); }},
      {"c varchar(7) not null",
       [](const AdvFieldDef& d) {
         EXPECT_EQ(d.data_type, A::String);
         EXPECT_EQ(d.size, 7);
         EXPECT_TRUE(d.required);
       }},
      {"c integer minvalue -5 maxvalue 10",
       [](const AdvFieldDef& d) {
         EXPECT_EQ(d.min_value.AsInt64(), -5);
         EXPECT_EQ(d.max_value.AsInt64(), 10);
       }},
      {"c integer minvalue 1 nominvalue maxvalue 3 nomaxvalue",
       [](const AdvFieldDef& d) {
         // A later NOMINVALUE or NOMAXVALUE clears a bound set earlier in the same column, so both
         // read back as null.
         EXPECT_TRUE(d.min_value.IsNull());
         EXPECT_TRUE(d.max_value.IsNull());
       }},
      {"c blob blobblocksize 4096 blobcompressionalgorithm zlib blobcompressionmode 6",
       [](const AdvFieldDef& d) {
         EXPECT_EQ(d.blob_block_size, 4096);
         EXPECT_EQ(d.blob_compression_algorithm, CompressionAlgorithm::ZLIB);
         EXPECT_EQ(d.blob_compression_mode, 6);
       }},
      {"c autoinc(largeint, increment 3, initialvalue 7, minvalue 1, maxvalue 100, cycled)",
       [](const AdvFieldDef& d) {
         EXPECT_EQ(d.data_type, A::AutoIncLargeint);
         EXPECT_EQ(d.autoinc_increment, 3);
         EXPECT_EQ(d.autoinc_initial_value, 7);
         EXPECT_EQ(d.autoinc_min_value, 1);
         EXPECT_EQ(d.autoinc_max_value, 100);
         EXPECT_TRUE(d.autoinc_cycled);
       }},
      {"c autoinc(minvalue 4 maxvalue 9 nominvalue nomaxvalue cycled nocycled startvalue -2)",
       [](const AdvFieldDef& d) {
         EXPECT_EQ(d.data_type, A::AutoInc);
         EXPECT_EQ(d.autoinc_min_value, 0);
         EXPECT_EQ(d.autoinc_max_value, std::numeric_limits<int64_t>::max());
         EXPECT_FALSE(d.autoinc_cycled);
         EXPECT_EQ(d.autoinc_initial_value, -2);
       }},
      {"c integer default 5", [](const AdvFieldDef& d) { EXPECT_EQ(d.default_value.AsInt64(), 5); }},
      {"c integer default 2 * 3 + 1",
       [](const AdvFieldDef& d) { EXPECT_EQ(d.default_value.AsInt64(), 7); }},
      {"c double default 1.5",
       [](const AdvFieldDef& d) { EXPECT_EQ(d.default_value.AsDouble(), 1.5); }},
      {"c varchar(10) default 'x'",
       [](const AdvFieldDef& d) { EXPECT_EQ(d.default_value.AsAnsiString(), "\"x\""); }},
      {"c varchar(10) default null",
       [](const AdvFieldDef& d) { EXPECT_TRUE(d.default_value.IsNull()); }},
      {"c integer unknownword default 3 anotherword",
       [](const AdvFieldDef& d) { EXPECT_EQ(d.default_value.AsInt64(), 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    Run(std::string("create table t (id integer, ") + c.column + ")");
    c.check(StoredField("c"));
    Run("drop table t");
  }
}

TEST_P(DDLCreateTableTest, AutoincWidthsAndTheirErrors) {
  struct Case {
    const char* width;
    A type;
  } cases[] = {
      {"shortint", A::AutoIncShortint}, {"smallint", A::AutoIncSmallint},
      {"integer", A::AutoInc},          {"largeint", A::AutoIncLargeint},
      {"byte", A::AutoIncByte},         {"word", A::AutoIncWord},
      {"cardinal", A::AutoIncCardinal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Run(std::string("create table t (c autoinc(") + c.width + "))");
    EXPECT_EQ(StoredField("c").data_type, c.type);
    Run("drop table t");
  }
  // Each malformed autoinc clause raises with its own code and the column of the token it stopped
  // at. The last loop round dropped t, so the check below shows that none of these statements made
  // it.
  StatementError e = ErrorOf("create table t (c autoinc(varchar))");
  EXPECT_EQ(e.code, 30295);
  EXPECT_EQ(e.text, "Unsupported Autoinc DataType (varchar) found at line 1, column 27");
  e = ErrorOf("create table t (c autoinc(increment x))");
  EXPECT_EQ(e.code, 30291);
  EXPECT_EQ(e.text, "Integer expected, but 'x' found at line 1, column 37");
  e = ErrorOf("create table t (c autoinc(step 2))");
  EXPECT_EQ(e.code, 30294);
  EXPECT_EQ(e.text, "Unexpected token 'step' found at line 1, column 27");
  EXPECT_FALSE(Exists("t"));
}

TEST_P(DDLCreateTableTest, IndexesAreNamedAfterTheirKindAndFields) {
  // Indexes declared without a name get one made from their kind and fields: C_PK$a for a column's
  // PRIMARY KEY, C_Unique$b for a column's UNIQUE, and i$c$d for an unnamed INDEX over c and d.
  // Named ones keep their name.
  Run("create table t (a integer primary key, b varchar(10) unique, c integer, d integer, "
      "index (c desc, d nocase), unique index named_one (d asc, c case), "
      "primary key pk2 (b desc))");
  auto table = OpenTable("t");
  struct Case {
    const char* name;
    const char* fields;
    uint32_t options;
    const char* desc;
    const char* case_ins;
  } cases[] = {
      {"C_PK$a", "a", kIndexPrimary, "", ""},
      {"C_Unique$b", "b", kIndexUnique, "", ""},
      {"i$c$d", "c;d", 0, "c", "d"},
      {"named_one", "d;c", kIndexUnique, "", ""},
      {"pk2", "b", kIndexPrimary, "b", ""},
  };
  AdvIndexDefs& indexes = table->IndexDefs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AdvIndexDef* def = indexes.Find(c.name);
    ASSERT_NE(def, nullptr);
    // Both sides go through SplitFieldList, and the expected lists are written with ';' between
    // names.
    EXPECT_EQ(SplitFieldList(def->fields), SplitFieldList(c.fields));
    // This only demands that each expected kind bit is set. For pk2 that means (options & (P|U) &
    // P) == P. With options 0 the check holds for anything, which is why the branch below also
    // requires both bits to be clear.
    EXPECT_EQ(def->options & (kIndexPrimary | kIndexUnique) & c.options, c.options);
    if (c.options == 0) {
      EXPECT_EQ(def->options & (kIndexPrimary | kIndexUnique), 0u);
    }
    // In the statement, desc put c in the descending list and nocase put d in the case-insensitive
    // list. In named_one, asc and case leave both lists empty.
    EXPECT_EQ(SplitFieldList(def->desc_fields), SplitFieldList(c.desc));
    EXPECT_EQ(SplitFieldList(def->case_ins_fields), SplitFieldList(c.case_ins));
  }
}

TEST_P(DDLCreateTableTest, TheTableEnforcesWhatWasDeclared) {
  Run("create table t (id autoinc(integer, increment 2, startvalue 10), "
      "name varchar(20) not null default 'x', code integer unique, n integer default 4, "
      "primary key (id))");
  for (int i = 0; i < 3; ++i) Insert("t", {{"code", i}});
  // Ids continue from the start value by the increment; defaults fill what was not given.
  EXPECT_EQ(Column("t", "id"), (std::vector<std::string>{"12", "14", "16"}));
  EXPECT_EQ(Column("t", "name"), (std::vector<std::string>{"x", "x", "x"}));
  EXPECT_EQ(Column("t", "n"), (std::vector<std::string>{"4", "4", "4"}));

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, QVariant>> row;
  } refused[] = {
      {"null in a NOT NULL column", {{"name", QVariant()}, {"code", 10}}},
      {"duplicate in a UNIQUE column", {{"code", 1}}},
      {"duplicate primary key", {{"id", 12}, {"code", 11}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    auto table = OpenTable("t");
    table->Append();
    for (const auto& [field, value] : c.row)
      table->FieldByName(QString::fromStdString(field))->SetValue(value);
    EXPECT_ANY_THROW(table->Post());
    // Cancel abandons the append that Post refused, so the next case starts its own Append.
    table->Cancel();
  }
  // There are still three rows, so none of the refused records was stored.
  EXPECT_EQ(Column("t", "code").size(), 3u);
}

TEST_P(DDLCreateTableTest, IfNotExistsLeavesAnExistingTableAloneAndWithoutItRaises) {
  Run("create table t (a integer)");
  Insert("t", {{"a", 1}});
  const char* const statement =
      "create table if not exists t (id autoinc(integer, increment 2, startvalue 10), "
      "name varchar(20) not null default 'x', primary key (id))";
  // IF NOT EXISTS on the existing t raises no error and keeps its one column and its row, even
  // though the statement declares other columns.
  Run(statement);
  EXPECT_EQ(Column("t", "a"), std::vector<std::string>{"1"});
  EXPECT_EQ(OpenTable("t")->RestructureFieldDefs().Count(), 1);

  StatementError e = ErrorOf("create table t (b integer)");
  EXPECT_EQ(e.code, 30247);
  EXPECT_EQ(e.text, "Cannot create table. Table 't' already exists");
  EXPECT_EQ(Column("t", "a"), std::vector<std::string>{"1"});

  // A column of its own may say IF NOT EXISTS too.
  Run("create table u (if not exists a integer, b integer)");
  EXPECT_EQ(OpenTable("u")->RestructureFieldDefs().Count(), 2);
}

TEST_P(DDLCreateTableTest, AFailedCreationRaisesWithTheUnderlyingMessage) {
  // An index over a column the table lacks gets past the parser and fails only when the table is
  // made. The error comes back under 30248 with the underlying message, which names the field.
  StatementError e = ErrorOf("create table t (a integer, index (nosuch))");
  EXPECT_EQ(e.code, 30248);
  EXPECT_NE(e.text.find("Error creating table: '"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("nosuch"), std::string::npos) << e.text;
  EXPECT_FALSE(Exists("t"));
}

// A text default holding quotes of either kind comes back as it was written.
TEST_P(DDLCreateTableTest, QuotedDefaultTextsReadBackAsGiven) {
  struct Case {
    const char* literal;
    const char* text;
  } cases[] = {
      {"'plain'", "plain"},
      {"'say \"hi\"'", "say \"hi\""},
      {"'it''s'", "it's"},
      {"'\"'", "\""},
      {"'a' || '\"b'", "a\"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    Run(std::string("create table t (id integer, s varchar(20) default ") + c.literal + ")");
    Insert("t", {{"id", 1}});
    EXPECT_EQ(Column("t", "s"), std::vector<std::string>{c.text});
    Run("drop table t");
  }
}

// The words of the current date and time are kept as words, so that each new record gets the
// moment it was made.
TEST_P(DDLCreateTableTest, DateAndTimeWordsAreEvaluatedForEachNewRecord) {
  Run("create table t (id integer, a datetime default NOW, b timestamp default current_timestamp, "
      "c date default CURRENT_DATE, d time default current_time, e datetime default sysdate)");
  for (const char* column : {"a", "b", "c", "d", "e"}) {
    SCOPED_TRACE(column);
    const std::string word = StoredField(column).default_value.AsAnsiString();
    // The test accepts any of the five words for any column; it does not check which column holds
    // which word.
    EXPECT_TRUE(word == "NOW" || word == "current_timestamp" || word == "CURRENT_DATE" ||
                word == "current_time" || word == "sysdate")
        << word;
  }
  // The window is widened by a second on each side, so a stored time with coarser precision than
  // the clock still falls inside it.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  Insert("t", {{"id", 1}});
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);
  auto table = OpenTable("t");
  for (const char* column : {"a", "b", "e"}) {
    SCOPED_TRACE(column);
    const QDateTime stamp = table->FieldByName(column)->Value().toDateTime();
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
  }
  EXPECT_EQ(table->FieldByName("c")->Value().toDate(), before.date());
  // The time column is only checked to be filled.
  EXPECT_FALSE(table->FieldByName("d")->IsNull());
}

TEST_P(DDLCreateTableTest, DefaultsDoNotDependOnTheMachinesNumberFormat) {
  // The C library's number format is the one that differs between machines.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  bool found = false;
  // The first installed locale from this list is used, and the test is skipped if none is
  // installed.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "hu_HU.UTF-8", "hu_HU.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      found = true;
      break;
    }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // Restore's destructor puts the earlier LC_NUMERIC back even when an ASSERT below ends the test
  // early.
  struct Restore {
    std::string name;
    ~Restore() { std::setlocale(LC_NUMERIC, name.c_str()); }
  } restore{before};
  // This confirms that the chosen locale really writes numbers with a decimal comma before
  // anything is parsed under it.
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));

  // The literals are written with a dot and must still parse under the comma locale: 3.0 / 4 gives
  // 0.75. The number default in a varchar column must read back as "2.25", not "2,25".
  Run("create table t (id integer, d double default 1.5, s varchar(10) default 2.25, "
      "e double default 3.0 / 4)");
  EXPECT_EQ(StoredField("d").default_value.AsDouble(), 1.5);
  Insert("t", {{"id", 1}});
  auto table = OpenTable("t");
  EXPECT_EQ(table->FieldByName("d")->Value().toDouble(), 1.5);
  EXPECT_EQ(table->FieldByName("s")->AsString().toStdString(), "2.25");
  EXPECT_EQ(table->FieldByName("e")->Value().toDouble(), 0.75);
}

TEST_P(DDLCreateTableTest, SyntaxErrorsNameTheTokenAndItsPosition) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* text;
  } cases[] = {
      {"create table", 30230, "Table name expected, but '' found at line 1, column 13"},
      {"create table t , (a integer)", 30226, "Token '(' expected, but ',' found at line 1, column 16"},
      {"create table t (, a integer)", 30227, "Field name expected, but ',' found at line 1, column 17"},
      {"create table t (a)", 30228, "Field type expected, but ')' found at line 1, column 18"},
      {"create table t (a 5)", 30228, "Field type expected, but '5' found at line 1, column 19"},
      {"create table t (a number)", 30232, "Unknown field type 'number' at line 1, column 19"},
      {"create table t (a integer 5)", 30229,
       "')' or ',' symbol expected, but '5' found at line 1, column 27"},
      {"create table t (a integer, b integer) ;", 0, ""},
      {"create table t (a varchar)", 30233, "'(' symbol expected, but ')' found at line 1, column 26"},
      {"create table t (a varchar(x))", 30235,
       "Decimal constant expected, but 'x' found at line 1, column 27"},
      {"create table t (a varchar(10 20))", 30236,
       "')' or ',' symbol expected, but '20' found at line 1, column 30"},
      {"create table t (a integer not 5)", 2011,
       "'NULL' expected (for NOT NULL), but '5' found at line 1, column 31"},
      {"create table t (a integer default)", 30297,
       "Error parsing parameter 'a' at line 1, column 34"},
      {"create table t (a integer default 1 default 2)", 30299,
       "default value for column 'a' declared twice"},
      {"create table t (a integer default 1 / 0)", 30297,
       "Error parsing parameter 'a' at line 1, column 35"},
      {"create table t (a integer default b + 1)", 30297,
       "Error parsing parameter 'a' at line 1, column 35"},
      {"create table t (a integer minvalue x)", 30292,
       "Integer expected, but 'x' found at line 1, column 36"},
      {"create table t (a integer, unique (a))", 30267,
       "'INDEX' keyword expected, but '(' found at line 1, column 35"},
      {"create table t (a integer, index 5 (a))", 30269,
       "index name expected, but '5' found at line 1, column 34"},
      {"create table t (a integer, index x a)", 30273,
       "'(' symbol expected, but 'a' found at line 1, column 36"},
      {"create table t (a integer, index x (5))", 30274,
       "Field name expected, but '5' found at line 1, column 37"},
      {"create table t (a integer, index x (a b))", 30276,
       "')' or ',' symbol expected, but 'b' found at line 1, column 39"},
      {"create table t (a integer) x", 30246, "Unexpected token 'x' found at line 1, column 28"},
      {"create table if t (a integer)", 30486, "Token 'NOT' expected, but 't' found at line 1, column 17"},
      {"create table if not t (a integer)", 30487,
       "Token 'EXISTS' expected, but 't' found at line 1, column 21"},
      {"create table t (if not a integer)", 30489,
       "Token 'EXISTS' expected, but 'a' found at line 1, column 24"},
      {"create table t\n  (a integer,\n   b varchar(4) 5)", 30229,
       "')' or ',' symbol expected, but '5' found at line 3, column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const StatementError e = ErrorOf(c.sql);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
    // Only the statement without a fault makes the table.
    EXPECT_EQ(Exists("t"), c.code == 0);
    // t is dropped so the next case starts without it.
    if (Exists("t")) Run("drop table t");
  }
}

TEST_F(DDLTest, MemoryBeforeTheNameMeansTheMemoryDatabase) {
  // With memory before the name, t is not made in the file's database. Setting in_memory lets the
  // test look for t in the memory database, and dropping it with memory before the name removes it
  // from there.
  Run("create table memory t (a integer)");
  EXPECT_FALSE(Exists("t"));
  in_memory = true;
  EXPECT_TRUE(Exists("t"));
  in_memory = false;
  Run("drop table memory t");
  in_memory = true;
  EXPECT_FALSE(Exists("t"));
}

TEST_F(DDLTest, ATableInAnotherFileIsMadeThereWithItsPassword) {
  CreateFile("other.vov", "titok");
  // The table name is the other file's path in quotes followed by .t, with that file's password.
  // The table is made in that file, not in the one under test. A second creation there raises
  // 30247, the same code as for an existing table in the main file.
  Run("create table '" + Path("other.vov") + "'.t password 'titok' (a integer, b varchar(5))");
  EXPECT_FALSE(Exists("t"));
  auto other = Component("other.vov", "masik");
  other->SetPassword("titok");
  other->Open();
  EXPECT_TRUE(other->TableExists("t"));
  other->Close();
  EXPECT_EQ(ErrorOf("create table '" + Path("other.vov") + "'.t password 'titok' (a integer)").code,
            30247);
}

// The creation's very first write is refused: no table t, at once or after reopening, the
// other table keeps its rows, and no repair is asked for.
TEST_F(DDLTest, ACreationWhoseFirstWriteFailsChangesNothing) {
  // u is made and filled first, so the test can check that a refused creation leaves another
  // table's rows alone.
  Run("create table u (a integer)");
  Insert("u", {{"a", 1}});
  // The database is closed before FullDisk is attached to the file and opened again, and the
  // failures start only after Open, so opening itself is never refused. FailFrom(1) refuses the
  // first write and every write after it.
  database->Close();
  FullDisk failures(Path());
  database->Open();
  failures.FailFrom(1);
  EXPECT_EQ(ErrorOf("create table t (id integer primary key)").code, 30248);
  failures.Stop();
  EXPECT_FALSE(Exists("t"));
  ReopenAfterFailure();
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_FALSE(Exists("t"));
  EXPECT_EQ(Column("u", "a"), std::vector<std::string>{"1"});
  // Once the disk takes writes again, the same statement makes t, so the failed attempt left
  // nothing holding the name.
  Run("create table t (id integer primary key)");
  EXPECT_TRUE(Exists("t"));
}

// A disk that fails at any write of the creation (and every write after it, as a full disk
// does): the statement says so, nothing stays held, and the file opens again (repaired when a
// commit was cut short) with the other tables' rows and either no table t or a whole one. The
// failed commit is either undone once the disk takes writes again, or, when the disk still
// refuses as the database closes, left in the file as a process that died inside it leaves it.
TEST_F(DDLTest, AWriteFailingAnywhereInACreationLeavesTheFileUsable) {
  Run("create table u (a integer)");
  Insert("u", {{"a", 1}});
  database->Close();
  FullDisk failures(Path());
  // The false pass lets the disk take writes before the close. The true pass closes while it still
  // refuses, as a process that died there would leave the file.
  for (const bool closed_while_refused : {false, true}) {
    bool succeeded = false;
    // Round nth refuses the nth write of the creation and every later one. The loop stops at the
    // first round whose statement succeeds: if the creation needs 20 writes, rounds 1 to 20 fail
    // and round 21 succeeds.
    for (int nth = 1; nth <= 60 && !succeeded; ++nth) {
      SCOPED_TRACE(std::to_string(nth) + (closed_while_refused ? ", closed while refused" : ""));
      database->Open();
      failures.FailFrom(nth);
      const StatementError e =
          ErrorOf("create table t (id integer primary key, name varchar(10) default 'x')");
      if (closed_while_refused) CloseWhileRefused();
      failures.Stop();
      succeeded = e.code == 0;
      if (!succeeded) {
        EXPECT_EQ(e.code, 30248) << e.text;
      }
      ReopenAfterFailure();
      EXPECT_EQ(Column("u", "a"), std::vector<std::string>{"1"});
      // A t that survived the reopen must be whole: a new row gets the 'x' default. It is dropped
      // so the next round can make t again.
      if (Exists("t")) {
        Insert("t", {{"id", 1}});
        EXPECT_EQ(Column("t", "name"), std::vector<std::string>{"x"});
        Run("drop table t");
      }
      database->Close();
      // The test stops at the first round with a failure, since later rounds would start from
      // whatever that round left in the file.
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(succeeded) << "the creation wrote more than 60 times";
  }
}

}  // namespace
}  // namespace vov::testing
