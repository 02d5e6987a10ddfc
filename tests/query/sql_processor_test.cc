/*
 * Runs scripts of semicolon-separated statements through a LocalSQLProcessor against the fixture's
 * database. The tests cover which first words choose a statement or raise which coded error, how
 * rows affected and parameter values behave on each run, when statements are freed, which result
 * is handed back, and how a failure meets a transaction. Processor() builds each processor with
 * the makers from StandInLookup, which StandIns() counts, and NamesInT reads table T back. Errors
 * compare as "code: message" strings, with positions counted over the whole script.
 */
#include "db/query/sql_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/components/database.h"
#include "db/platform/exception.h"
#include "db/query/sql_transaction.h"
#include "db/sql/lexer.h"
#include "tests/components/support/data_set_fixture.h"
#include "tests/query/support/processor_statements.h"

namespace vov::testing {
namespace {

// Holds at most one processor: each call of Processor assigns a new one and so destroys the
// previous one, along with any reference taken from it.
class SQLProcessorTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    // Resets the StandIns() counts so alive and most_alive_at_parse start from zero in every test.
    StandIns() = StandInCounts{};
  }
  void TearDown() override {
    // The processor goes first, while the base fixture's database still exists, because it can
    // still hold the last statement of its script.
    processor.reset();
    DataSetTest::TearDown();
  }

  SQLProcessor& Processor(const std::string& text,
                          SQLProcessor::MakerLookup lookup = StandInLookup()) {
    // The second field is the in-memory flag, as the run tests pass it; false reads the file's
    // tables.
    processor = std::make_unique<LocalSQLProcessor>(StatementEnvironment{database.get(), false});
    processor->SetMakerLookup(std::move(lookup));
    processor->PrepareStatement(text);
    return *processor;
  }
  // What running `text` raises: "code: message", or "" when it runs.
  std::string ErrorOf(const std::string& text, SQLProcessor::MakerLookup lookup = StandInLookup()) {
    // Only Exception is caught, so any other exception fails the test.
    try {
      Processor(text, std::move(lookup)).ExecuteQuery();
    } catch (const Exception& e) {
      return std::to_string(e.NativeError()) + ": " + e.Text();
    }
    return "";
  }
  // Runs an already prepared processor again, keeping its text and parameters; ErrorOf would
  // prepare afresh.
  static std::string ErrorOfRun(SQLProcessor& p) {
    try {
      p.ExecuteQuery();
    } catch (const Exception& e) {
      return std::to_string(e.NativeError()) + ": " + e.Text();
    }
    return "";
  }
  std::vector<std::string> NamesInT() {
    // T is opened anew and closed on each call, so a read sees rows as they stand, including those
    // of a transaction still open.
    auto data_set = OpenDataSet("T", "");
    std::vector<std::string> names = Names(*data_set);
    data_set->Close();
    return names;
  }

  std::unique_ptr<SQLProcessor> processor;
};

TEST_F(SQLProcessorTest, FirstTokensChooseTheStatementOrRaise) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "30145: Blank SQL command"},
      {" ;\n ; ", "30145: Blank SQL command"},
      {"create view v", "30147: Object type keyword expected, but 'view' found at line 1, column 8"},
      {"create", "30148: Unexpected end of SQL command found at line 1, column 7"},
      {"drop view v", "30149: Object type keyword expected, but 'view' found at line 1, column 6"},
      {"drop", "30150: Unexpected end of SQL command found at line 1, column 5"},
      {"alter index i", "30151: Object type keyword expected, but 'index' found at line 1, column 7"},
      {"alter", "30152: Unexpected end of SQL command found at line 1, column 6"},
      {"rename", "30353: Unexpected end of SQL command found at line 1, column 7"},
      {"where a = 1", "30153: SQL token expected, but 'where' found at line 1, column 1"},
      {"hello world", "30154: SQL token expected, but 'hello' found at line 1, column 1"},
      {"insert a;\n  42", "30154: SQL token expected, but '42' found at line 2, column 3"},
      {"select T extra", "20260: End of SQL command expected, but 'extra' found at line 1, column 10"},
      {"start", "30459: Unexpected end of SQL command found at line 1, column 6"},
      {"start work", "30460: Token 'TRANSACTION' expected, but 'work' found at line 1, column 7"},
      // Words that do choose a statement run it.
      {"insert a", ""},
      {"start transaction; rollback", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
}

// This lookup builds no UPDATE. The error at column 11, just past the 10 characters of "insert a;
// ", comes after the first insert has run and before the last, so T holds only a.
TEST_F(SQLProcessorTest, AStatementOfAKindNotBuiltRaisesInsteadOfRunning) {
  EXPECT_EQ(ErrorOf("insert a; update T set x = 1; insert b", StandInLookup(StatementKind::Update)),
            "30146: UPDATE statements are not available (found at line 1, column 11)");
  EXPECT_EQ(NamesInT(), std::vector<std::string>{"a"});
}

TEST_F(SQLProcessorTest, RowsAffectedAddUpOverTheScriptAndStartAgainEachRun) {
  // OpenQuery returns nullptr because the last statement has no result. The three inserts sum to
  // 3, and the next run starts the count again at 1.
  SQLProcessor& p = Processor("insert a; insert b;\ninsert c");
  EXPECT_EQ(p.OpenQuery(), nullptr);
  EXPECT_EQ(p.RowsAffected(), 3);
  p.PrepareStatement("insert d");
  p.ExecuteQuery();
  EXPECT_EQ(p.RowsAffected(), 1);
  EXPECT_EQ(NamesInT().size(), 4u);
}

TEST_F(SQLProcessorTest, EachRunTakesTheParameterValuesOfThatRun) {
  // Names match regardless of case, so the parameter named SECOND supplies :second.
  SQLProcessor& p = Processor("insert :first;\ninsert :second");
  SQLParam* first = p.Params().AddCreated();
  first->SetName("first");
  SQLParam* second = p.Params().AddCreated();
  second->SetName("SECOND");
  const struct {
    const char* first;
    const char* second;
  } runs[] = {{"a", "b"}, {"c", "d"}, {"e", "e"}};
  // Values are read on each run, so the three runs insert a, b, c, d, e and e.
  for (const auto& run : runs) {
    first->SetAsAnsiString(run.first);
    second->SetAsAnsiString(run.second);
    p.ExecuteQuery();
    EXPECT_EQ(p.RowsAffected(), 2);
  }
  EXPECT_EQ(NamesInT(), (std::vector<std::string>{"a", "b", "c", "d", "e", "e"}));
  // A value that went missing is missed again, however often the text ran before.
  p.Params().Clear();
  EXPECT_EQ(ErrorOfRun(p), "30358: Value for parameter 'first' not found");
  p.Params().AddCreated()->SetName("first");
  p.Params().Item(0).SetAsAnsiString("f");
  EXPECT_EQ(ErrorOfRun(p), "30358: Value for parameter 'second' not found");
  p.Params().AddCreated()->SetName("second");
  p.Params().Item(1).SetAsAnsiString("g");
  EXPECT_EQ(ErrorOfRun(p), "");
  // The count of 8 is the 6 earlier rows plus f and g. Neither failing run kept a row, not even f
  // for its first statement.
  EXPECT_EQ(NamesInT().size(), 8u);
}

TEST_F(SQLProcessorTest, EachStatementIsFreedBeforeTheNextIsParsed) {
  // A count of 0 means no earlier statement of the script was alive when a later one was parsed.
  Processor("insert a; insert b; select T").OpenQuery();
  EXPECT_EQ(StandIns().most_alive_at_parse, 0);
  // The last one stays: its result is what the query shows.
  EXPECT_EQ(StandIns().alive, 1);
  processor.reset();
  EXPECT_EQ(StandIns().alive, 0);
}

TEST_F(SQLProcessorTest, TheLastStatementsResultIsHandedBackOnItsFirstRow) {
  // x and y plus the inserted a make 3 records. Rows affected stays 1 because only the insert
  // counts.
  AddNames({"x", "y"});
  SQLProcessor& p = Processor("insert a; select T");
  LocalCursor* cursor = p.OpenQuery();
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(p.ReadOnly());
  EXPECT_EQ(p.RowsAffected(), 1);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  // A result that is not the last statement's is not handed back.
  p.PrepareStatement("select T; insert b");
  EXPECT_EQ(p.OpenQuery(), nullptr);
}

TEST_F(SQLProcessorTest, AFailingStatementOutsideATransactionKeepsTheEarlierOnes) {
  struct Case {
    const char* text;
    const char* error;
    std::vector<std::string> names;
  } cases[] = {
      {"insert a; insert fail; insert c", "20999: stand-in failure", {"a"}},
      {"insert b; drop view; insert c",
       "30149: Object type keyword expected, but 'view' found at line 1, column 16", {"a", "b"}},
  };
  // The cases share T, so the second starts with a. Its parse error at column 16 comes after
  // insert b has run, which shows that statements are parsed one at a time as the script runs.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
    EXPECT_EQ(NamesInT(), c.names) << c.text;
    EXPECT_FALSE(database->InTransaction()) << c.text;
  }
}

TEST_F(SQLProcessorTest, TransactionsOfAScriptCommitOrRollBackWhole) {
  struct Case {
    const char* text;
    const char* error;
    size_t rows_after;  // rows of T once the script ended
  } cases[] = {
      {"start transaction; insert a; insert b; commit", "", 2},
      {"start transaction; insert c; rollback", "", 2},
      {"start transaction; insert d; commit flush", "", 3},
      // A script that fails inside its transaction leaves none of it, however it failed.
      {"start transaction; insert e; insert fail; commit", "20999: stand-in failure", 3},
      {"start transaction; insert e; bogus; commit",
       "30154: SQL token expected, but 'bogus' found at line 1, column 30", 3},
      // What a committed transaction of the script did stays when a later statement fails.
      {"start transaction; insert f; commit; insert fail", "20999: stand-in failure", 4},
  };
  // rows_after accumulates over the cases: 2, still 2 after the rollback, then 3 after the flushed
  // commit. Both failing transactions leave 3, whether a run or a parse failed, and the committed
  // f makes 4. No transaction is left open afterwards.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
    EXPECT_FALSE(database->InTransaction()) << c.text;
    EXPECT_EQ(NamesInT().size(), c.rows_after) << c.text;
  }
}

TEST_F(SQLProcessorTest, AFailureLeavesTheProgramsOwnTransactionToTheProgram) {
  // The program started this transaction, so the failure leaves it open and a stays visible until
  // the program rolls it back.
  database->StartTransaction();
  EXPECT_EQ(ErrorOf("insert a; insert fail"), "20999: stand-in failure");
  EXPECT_TRUE(database->InTransaction());
  EXPECT_EQ(NamesInT(), std::vector<std::string>{"a"});
  database->Rollback();
  EXPECT_TRUE(NamesInT().empty());
}

TEST_F(SQLProcessorTest, AScriptMayLeaveItsTransactionOpenForTheNextRun) {
  // The transaction stays open across PrepareStatement, and the later script's rollback undoes the
  // insert.
  SQLProcessor& p = Processor("start transaction; insert a");
  p.ExecuteQuery();
  EXPECT_TRUE(database->InTransaction());
  p.PrepareStatement("rollback");
  p.ExecuteQuery();
  EXPECT_FALSE(database->InTransaction());
  EXPECT_TRUE(NamesInT().empty());
}

TEST_F(SQLProcessorTest, TransactionStatementsReadTheirWords) {
  struct Case {
    const char* text;
    const char* error;  // "" when it parses
    bool flush;
  } cases[] = {
      {"", "30461: Blank SQL command", false},
      {"commit", "", false},
      {"commit flush", "", true},
      {"commit work flush", "", true},
      {"commit work", "", false},
  };
  for (const Case& c : cases) {
    Lexer lexer(c.text, nullptr, false);
    lexer.GetNextCommand();
    std::string error;
    try {
      // Flush is true when FLUSH ends the command, with or without WORK. A blank command raises
      // 30461 from SQLCommit itself.
      SQLCommit commit(lexer, StatementEnvironment{database.get(), false});
      EXPECT_EQ(commit.Flush(), c.flush) << c.text;
    } catch (const Exception& e) {
      error = std::to_string(e.NativeError()) + ": " + e.Text();
    }
    EXPECT_EQ(error, c.error) << c.text;
  }
  struct WordCase {
    const char* text;
    // Each maker raises its own code on a wrong first word. The statement it returns is discarded,
    // since only whether it throws is checked.
    std::unique_ptr<SQLStatement> (*make)(Lexer&, const StatementEnvironment&);
    const char* error;
  } words[] = {
      {"", MakeStartTransaction, "30457: Blank SQL command"},
      {"", MakeRollback, "30463: Blank SQL command"},
      {"begin", MakeStartTransaction,
       "30458: Token 'START' expected, but 'begin' found at line 1, column 1"},
      {"start transaction", MakeCommit,
       "30462: Token 'COMMIT' expected, but 'start' found at line 1, column 1"},
      {"commit", MakeRollback,
       "30464: Token 'ROLLBACK' expected, but 'commit' found at line 1, column 1"},
      {"rollback work", MakeRollback, ""},
  };
  for (const WordCase& c : words) {
    Lexer lexer(c.text, nullptr, false);
    lexer.GetNextCommand();
    std::string error;
    try {
      c.make(lexer, StatementEnvironment{database.get(), false});
    } catch (const Exception& e) {
      error = std::to_string(e.NativeError()) + ": " + e.Text();
    }
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace vov::testing
