/*
 * StandInLookup wraps MakerOf so that INSERT and SELECT are made as StandInInsert and
 * StandInSelect, and one chosen kind gets no maker at all. Both classes share the StandIn
 * constructor, which reads the name after the verb and raises `alive` in the process-wide counters
 * from StandIns(). The destructor lowers `alive` again. StandInInsert appends a row named after
 * that name to table T, and StandInSelect opens T and offers its handle as the result cursor.
 */
#include "tests/query/support/processor_statements.h"

#include <QVariant>

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/platform/exception.h"
#include "db/query/sql_table_reference.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov::testing {

namespace {

class StandIn : public SQLStatement {
 public:
  StandIn(Lexer& lexer, const StatementEnvironment& environment)
      : SQLStatement(lexer, environment) {
    StandInCounts& counts = StandIns();
    // The comparison happens before this statement is counted, so it sees only the others still
    // alive. For example, the value becomes 1 if the previous statement had not yet been freed,
    // and otherwise it stays 0.
    if (counts.alive > counts.most_alive_at_parse) counts.most_alive_at_parse = counts.alive;
    ++counts.alive;
    // The verb, then one name; whatever follows is left for the processor to judge.
    Token token;
    lexer.GetNextToken(token);
    name_ = NameOfToken(token);
    lexer.GetNextToken(token);
  }
  ~StandIn() override { --StandIns().alive; }

 protected:
  // A new component on table T of the environment's database is opened on each call.
  std::unique_ptr<Table> OpenT() {
    auto table = std::make_unique<Table>();
    table->SetDatabaseName(environment_.database->DatabaseName());
    table->SetTableName("T");
    table->Open();
    return table;
  }

  std::string name_;
};

class StandInInsert : public StandIn {
 public:
  using StandIn::StandIn;
  void ExecSQL(bool, LocalCursor*, AO*, bool, bool&) override {
    // This raises before T is opened, so nothing is written.
    if (name_ == "fail") throw Exception(20999, "stand-in failure");
    std::unique_ptr<Table> table = OpenT();
    table->Append();
    table->FieldByName("NAME")->SetValue(QString::fromStdString(name_));
    table->Post();
    rows_affected_ = 1;
  }
};

class StandInSelect : public StandIn {
 public:
  using StandIn::StandIn;
  void ExecSQL(bool, LocalCursor*, AO*, bool, bool& read_only) override {
    StandIns().last_select_name = name_;
    // The table is kept in table_ so the cursor from GetResultCursor stays open after ExecSQL
    // returns. Before ExecSQL, that cursor is null.
    table_ = OpenT();
    read_only = true;
  }
  LocalCursor* GetResultCursor() override { return table_ ? table_->Handle() : nullptr; }

 private:
  std::unique_ptr<Table> table_;
};

}  // namespace

StandInCounts& StandIns() {
  // There is one set of counters for the whole process, and nothing here resets them.
  static StandInCounts counts;
  return counts;
}

SQLProcessor::MakerLookup StandInLookup(StatementKind missing) {
  return [missing](StatementKind kind) -> StatementMaker {
    // The default `missing` matches no kind, so in that case every kind gets a maker.
    if (kind == missing) return nullptr;
    if (kind == StatementKind::Insert) {
      return [](Lexer& lexer, const StatementEnvironment& environment) {
        return std::unique_ptr<SQLStatement>(std::make_unique<StandInInsert>(lexer, environment));
      };
    }
    if (kind == StatementKind::Select) {
      return [](Lexer& lexer, const StatementEnvironment& environment) {
        return std::unique_ptr<SQLStatement>(std::make_unique<StandInSelect>(lexer, environment));
      };
    }
    return MakerOf(kind);
  };
}

}  // namespace vov::testing
