#include "db/query/query.h"

#include <gtest/gtest.h>

#include <QTime>

#include <string>
#include <vector>

#include "db/components/database.h"
#include "db/framework/database_error.h"
#include "db/framework/field.h"
#include "db/platform/exception.h"
#include "db/query/sql_processor.h"
#include "tests/components/support/data_set_fixture.h"
#include "tests/query/support/processor_statements.h"

namespace vov::testing {
namespace {

// A colon name counts only outside string literals, quoted identifiers and comments. Names match
// without regard to case and are kept once, in the spelling of their first appearance, so ':a, :B,
// :b, :A' gives a and B. A quoted name after the colon keeps its inner text, as in 'my name'.
TEST(QueryParamScanTest, FindsOnlyTheParametersTheLexerReads) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  } cases[] = {
      {"update lista set vege='N' where ido > :t", {"t"}},
      {"select * from lista where ido = '12:30'", {}},
      {"select * from lista where utvonal = 'C:\\a.mp3'", {}},
      {"select \"a:b\" from t", {}},
      {"select [a:b], `c:d` from t", {}},
      {"select `it\\`s :x` from t where a = :y", {"y"}},
      {"select 'it''s :x' from t where a = :y", {"y"}},
      {"select a -- :c\n from t where b = :d", {"d"}},
      {"select a /* :e\n :f */ from t where b = :g", {"g"}},
      {"insert into t values (:a, :B, :b, :A)", {"a", "B"}},
      {"select * from t where a = :'my name' or b = :[other] or c = :\"x y\"", {"my name", "other", "x y"}},
      {"select * from t where a=:a1+:b_2", {"a1", "b_2"}},
      {"select ':' from t", {}},
      {"select 'unterminated :x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanParamNames(c.sql), c.names) << c.sql;
}

// A known kind decides the engine type even for a null value. With the Unknown kind, the value's
// own type decides: 7 fits SignedInt32, while 1 << 40 needs SignedInt64. Memo maps to Varchar.
TEST(QueryParamScanTest, ValuesAreHandedOnAsTheirTypeSays) {
  struct Case {
    framework::FieldKind kind;
    QVariant value;
    BaseFieldType type;
    bool is_null;
  } cases[] = {
      {framework::FieldKind::Unknown, QVariant(), BaseFieldType::Unknown, true},
      {framework::FieldKind::Integer, QVariant(), BaseFieldType::SignedInt32, true},
      {framework::FieldKind::String, QVariant(), BaseFieldType::Varchar, true},
      {framework::FieldKind::Integer, QVariant(7), BaseFieldType::SignedInt32, false},
      {framework::FieldKind::Unknown, QVariant(7), BaseFieldType::SignedInt32, false},
      {framework::FieldKind::Unknown, QVariant(qlonglong(1) << 40), BaseFieldType::SignedInt64,
       false},
      {framework::FieldKind::Blob, QVariant(QByteArray("\x01\x02", 2)), BaseFieldType::Blob, false},
      {framework::FieldKind::Memo, QVariant(QString("x")), BaseFieldType::Varchar, false},
      {framework::FieldKind::Time, QVariant(QTime(12, 30)), BaseFieldType::Time, false},
  };
  for (const Case& c : cases) {
    QueryParam param;
    param.name = "p";
    param.data_type = c.kind;
    param.value = c.value;
    const Variant v = EngineValueOfParam(param);
    EXPECT_EQ(v.DataType(), c.type) << c.value.toString().toStdString();
    EXPECT_EQ(v.IsNull(), c.is_null) << c.value.toString().toStdString();
  }
  QueryParam seven{"p", framework::FieldKind::Unknown, QVariant(7), true};
  EXPECT_EQ(EngineValueOfParam(seven).AsInteger(), 7);
  QueryParam noon{"p", framework::FieldKind::Time, QVariant(QTime(12, 30)), true};
  // 12:30 becomes milliseconds since midnight: (12*60+30)*60*1000 = 45,000,000.
  EXPECT_EQ(EngineValueOfParam(noon).AsVOVTime(), (12 * 60 + 30) * 60 * 1000);
}

class QueryTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    StandIns() = StandInCounts{};
    query = std::make_unique<Query>();
    query->SetName("Query1");
    query->SetDatabaseName("helyi");
    query->SetStatementMakers(StandInLookup());
  }
  void TearDown() override {
    // The query is destroyed before DataSetTest tears down what it set up.
    query.reset();
    DataSetTest::TearDown();
  }
  std::vector<std::string> NamesInT() {
    auto data_set = OpenDataSet("T", "");
    std::vector<std::string> names = Names(*data_set);
    data_set->Close();
    return names;
  }
  // Gives both exception kinds one comparable form: an engine Exception becomes 'code: text', and
  // a framework error becomes its what(). An empty string means nothing was thrown, and any other
  // exception type passes through.
  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return std::to_string(e.NativeError()) + ": " + e.Text();
    } catch (const framework::DatabaseError& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<Query> query;
};

TEST_F(QueryTest, ExecSQLRunsTheScriptAndLeavesTheQueryClosedAndUnprepared) {
  // RowsAffected is -1 before anything has run.
  EXPECT_EQ(query->RowsAffected(), -1);
  query->SetSQL("insert a;\ninsert b");
  query->ExecSQL();
  EXPECT_EQ(query->RowsAffected(), 2);
  EXPECT_FALSE(query->Prepared());
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(query->GetDatabase(), nullptr);
  EXPECT_EQ(NamesInT(), (std::vector<std::string>{"a", "b"}));
  // A failure leaves it unprepared as well, and the database let go.
  query->SetSQL("insert c; insert fail");
  EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }), "20999: stand-in failure");
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->GetDatabase(), nullptr);
}

// Three kinds of empty text give three codes: 20034 for no text at all, 30142 for text with no
// statement, and 30145 for a bare separator.
TEST_F(QueryTest, ATextWithoutAStatementIsRefused) {
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"", "20034: No SQL statement available"},
      {"x", "30142: No SQL statement available"},
      {" ; ", "30145: Blank SQL command"},
  };
  for (const Case& c : cases) {
    query->SetSQL(c.sql);
    EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }), c.error) << c.sql;
    EXPECT_FALSE(query->Prepared()) << c.sql;
  }
}

TEST_F(QueryTest, ParametersAreReadFromTheTextAndBoundByName) {
  query->SetSQL("insert :who; insert :Who; insert '12:30'");
  // ':who' and ':Who' are one parameter, and the quoted '12:30' is not a parameter, so the count
  // is 1.
  ASSERT_EQ(query->ParamCount(), 1);
  // ParamByName matches without regard to case as well.
  query->ParamByName("WHO").SetValue(QString("zoe"));
  query->ExecSQL();
  EXPECT_EQ(NamesInT(), (std::vector<std::string>{"zoe", "zoe", "12:30"}));
  EXPECT_EQ(ErrorOf([&] { query->ParamByName("nobody"); }),
            "Query1: Parameter 'nobody' not found");
  // A new text keeps the values of the names it keeps.
  query->SetSQL("insert :other; insert :who");
  // The name other is new and starts null, while who keeps 'zoe'.
  ASSERT_EQ(query->ParamCount(), 2);
  EXPECT_TRUE(query->ParamByName("other").IsNull());
  EXPECT_EQ(query->ParamByName("who").value.toString(), "zoe");
  // Without the check the text is taken as it stands.
  query->SetParamCheck(false);
  query->SetSQL("insert :third");
  // With the check off, the new text is not scanned, so the two parameters from the previous text
  // remain.
  EXPECT_EQ(query->ParamCount(), 2);
}

TEST_F(QueryTest, AProviderRunsTheTextSetsItsParametersAndReadsTableAndOrderFromIt) {
  // Execute runs the text; an empty command text leaves it as it is.
  query->SetSQL("insert :who");
  query->ProviderSetCommandText("");
  EXPECT_EQ(query->SQL(), "insert :who");
  // A name given to the provider matches case-insensitively, like ParamByName.
  query->ProviderSetParams({{"WHO", QString("ann")}});
  query->ProviderExecute();
  EXPECT_EQ(query->RowsAffected(), 1);
  // A new text, its parameters given by position; the query is closed whatever is given.
  query->ProviderSetCommandText("insert :a; insert :b");
  ASSERT_EQ(query->ProviderParams().Count(), 2);
  // Empty names bind by position: bea goes to :a and cid to :b.
  query->ProviderSetParams({{"", QString("bea")}, {"", QString("cid")}});
  EXPECT_FALSE(query->Active());
  query->ProviderExecute();
  EXPECT_EQ(NamesInT(), (std::vector<std::string>{"ann", "bea", "cid"}));
  // An empty list changes nothing, so the earlier values stay.
  query->ProviderSetParams({});
  EXPECT_EQ(query->ProviderParams().Item(0).value.toString(), "bea");
  EXPECT_EQ(ErrorOf([&] { query->ProviderSetParams({{"nobody", 1}}); }),
            "Query1: Parameter 'nobody' not found");

  // The table name is the first table after the outer FROM, without its MEMORY or file prefix. The
  // order joins the outer ORDER BY names with ';', dropping directions and qualifiers, and a
  // column number gives nothing. FROM and ORDER BY inside subqueries or literals are skipped. With
  // UNION, the first SELECT's table and the final ORDER BY are used.
  struct Case {
    const char* sql;
    const char* table;
    const char* order;
  } cases[] = {
      {"SELECT * FROM lista", "lista", ""},
      {"select a, b from MEMORY t2 where a = 1 order by b desc, T2.a", "t2", "b;a"},
      {"SELECT x FROM 'other.vov'.t3 ORDER BY 1", "t3", ""},
      {"SELECT (SELECT MAX(y) FROM inner_t ORDER BY y) FROM outer_t", "outer_t", ""},
      {"SELECT a FROM t WHERE s = 'FROM x ORDER BY z' ORDER BY [my col]", "t", "my col"},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY a", "t", "a"},
      {"update lista set vege='N'", "", ""},
      {"SELECT 'unterminated FROM", "", ""},
  };
  for (const Case& c : cases) {
    query->SetSQL(c.sql);
    EXPECT_EQ(query->ProviderTableName(), c.table) << c.sql;
    EXPECT_EQ(query->DefaultOrderFields(), c.order) << c.sql;
  }
}

TEST_F(QueryTest, APreparedQueryKeepsItsProcessorAcrossRuns) {
  query->SetSQL("insert a");
  query->Prepare();
  ASSERT_TRUE(query->Prepared());
  SQLProcessor* processor = query->StmtHandle();
  query->ExecSQL();
  query->ExecSQL();
  EXPECT_EQ(query->StmtHandle(), processor);
  EXPECT_EQ(query->RowsAffected(), 1);
  query->UnPrepare();
  EXPECT_FALSE(query->Prepared());
  // UnPrepare keeps the count of the last run.
  EXPECT_EQ(query->RowsAffected(), 1);
  EXPECT_EQ(query->GetDatabase(), nullptr);
  // Two rows, one from each run.
  EXPECT_EQ(NamesInT().size(), 2u);
}

TEST_F(QueryTest, OpeningShowsTheLastResultAndClosingUnprepares) {
  AddNames({"ann", "bob"});
  query->SetSQL("insert cid; select T");
  // Only the last statement's result is shown. The insert ran first, so the select sees ann, bob
  // and cid.
  query->Open();
  ASSERT_TRUE(query->Active());
  EXPECT_EQ(query->RecordCount(), 3);
  EXPECT_TRUE(query->ReadOnly());
  EXPECT_EQ(Names(*query).size(), 3u);
  // Running for effect needs a closed query and leaves it open.
  EXPECT_EQ(ErrorOf([&] { query->ExecSQL(); }),
            "30141: Cannot perform this operation on an open dataset");
  EXPECT_TRUE(query->Active());
  EXPECT_EQ(ErrorOf([&] { query->Prepare(); }),
            "30141: Cannot perform this operation on an open dataset");
  query->Close();
  // Close also unprepares the query.
  EXPECT_FALSE(query->Prepared());
  // A new text closes an open query.
  query->Open();
  query->SetSQL("select T");
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->GetDatabase(), nullptr);
}

TEST_F(QueryTest, RefreshingAReadOnlyResultRunsTheTextAgain) {
  query->SetSQL("select :who");
  query->ParamByName("who").SetValue(QString("first"));
  query->Open();
  ASSERT_TRUE(query->ReadOnly());
  EXPECT_EQ(StandIns().last_select_name, "first");
  query->ParamByName("who").SetValue(QString("second"));
  query->Refresh();
  EXPECT_TRUE(query->Active());
  EXPECT_EQ(StandIns().last_select_name, "second");
  query->Close();
}

// :NAME has no value of its own, so it takes the master's NAME at the current row. That is ann
// first, in BY_NAME order, and bob after Next, which reopens the query.
TEST_F(QueryTest, AMasterGivesUnboundParametersAndReopensTheQueryAsItMoves) {
  AddNames({"ann", "bob"});
  auto master = OpenDataSet("T", "BY_NAME");
  framework::DataSource source(master.get());
  query->SetSQL("select :NAME");
  query->SetDataSource(&source);
  query->Open();
  EXPECT_EQ(StandIns().last_select_name, "ann");
  master->Next();
  EXPECT_TRUE(query->Active());
  EXPECT_EQ(StandIns().last_select_name, "bob");

  std::vector<framework::Field*> master_fields, detail_fields;
  // The link pairs the fields by name: the master's NAME feeds the detail's NAME.
  query->GetDetailLinkFields(master_fields, detail_fields);
  ASSERT_EQ(master_fields.size(), 1u);
  EXPECT_EQ(master_fields[0], master->FieldByName("NAME"));
  EXPECT_EQ(detail_fields[0], query->FieldByName("NAME"));

  // A value the program bound wins over the master's.
  query->Close();
  query->ParamByName("NAME").SetValue(QString("own"));
  query->Open();
  // Moving the master reopens the query, but a parameter with its own value keeps 'own'.
  master->Prior();
  EXPECT_EQ(StandIns().last_select_name, "own");
  query->Close();

  framework::DataSource own(query.get());
  // A query cannot take its data from a source over itself.
  EXPECT_EQ(ErrorOf([&] { query->SetDataSource(&own); }),
            "Query1: Circular datalinks are not allowed");
  // source and own are locals of this test, while the query lives on in the fixture, so the link
  // is cleared before they go out of scope.
  query->SetDataSource(nullptr);
}

// The query over the engine's own statements rather than stand-ins; a part whose statement kind
// is not built into the engine yet is skipped.
TEST_F(QueryTest, OpensAndChangesRowsThroughTheEnginesStatements) {
  if (MakerOf(StatementKind::Select) == nullptr || MakerOf(StatementKind::Update) == nullptr) {
    GTEST_SKIP() << "SELECT or UPDATE is not built in";
  }
  // nullptr goes back to the engine's own statement makers.
  query->SetStatementMakers(nullptr);
  AddNames({"ann", "bob", "cid"});
  query->SetSQL("update T set NAME = 'x' || NAME where ID >= :low");
  query->ParamByName("low").SetValue(2);
  query->ExecSQL();
  // With low = 2, the rows of bob and cid are chosen and ann's row is left alone.
  EXPECT_EQ(query->RowsAffected(), 2);
  EXPECT_EQ(NamesInT(), (std::vector<std::string>{"ann", "xbob", "xcid"}));

  // A result the engine made read-only stays so; a live one writes through to the table.
  query->SetSQL("select ID, NAME from T where ID > :low order by NAME");
  query->ParamByName("low").SetValue(1);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 2);
  EXPECT_TRUE(query->ReadOnly());
  query->Close();
  query->SetSQL("select * from T where ID > :low");
  query->ParamByName("low").SetValue(2);
  // RequestLive asks for an editable result. This plain select over one table gives one, so Edit
  // and Post write through to T.
  query->SetRequestLive(true);
  query->Open();
  ASSERT_EQ(query->RecordCount(), 1);
  EXPECT_FALSE(query->ReadOnly());
  query->Edit();
  query->FieldByName("NAME")->SetValue(QString("dan"));
  query->Post();
  query->Close();
  // xcid became dan through the live result.
  EXPECT_EQ(NamesInT(), (std::vector<std::string>{"ann", "xbob", "dan"}));
}

TEST_F(QueryTest, TransactionStatementsRunThroughTheQuerysDatabase) {
  // With engine statements, the transaction statements act on the database component.
  query->SetStatementMakers(nullptr);
  query->SetSQL("start transaction");
  query->ExecSQL();
  // The query lets its use of the database go; the transaction stays with the component.
  EXPECT_TRUE(database->InTransaction());
  query->SetSQL("rollback");
  query->ExecSQL();
  EXPECT_FALSE(database->InTransaction());
  // Rollback changes no rows, so the count is 0.
  EXPECT_EQ(query->RowsAffected(), 0);
}

}  // namespace
}  // namespace vov::testing
