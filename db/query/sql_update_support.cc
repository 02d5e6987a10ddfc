#include "db/query/sql_update_support.h"

#include <chrono>
#include <thread>
#include <vector>

#include "db/components/table.h"
#include "db/disk/lock_types.h"
#include "db/engine/local_cursor.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"
#include "db/query/sql_internal_select.h"
#include "db/sql/expr_node.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov {

namespace {

void SleepMs(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The stand-in SELECT of INSERT … SELECT: the rows of one table, whole.
class InternalInsertSource : public InsertSelectSource {
 public:
  InternalInsertSource(Lexer& lexer, const StatementEnvironment& environment)
      : environment_(environment), select_(environment_, lexer) {}
  DataSet& Run() override { return select_.Open(); }

 private:
  const StatementEnvironment environment_;
  SQLInternalSelect select_;
};

// The stand-in row subquery: the first row of one table's rows, whole.
class InternalRows : public SubqueryRows {
 public:
  InternalRows(Lexer& lexer, const StatementEnvironment& environment)
      : environment_(environment), select_(environment_, lexer) {}

  bool Correlated() const override { return false; }
  int32_t FieldCount() const override { return Defs().DefCount(); }
  AdvancedFieldType FieldType(int32_t field_no) const override {
    return Defs().Field(field_no)->AdvancedType();
  }
  int32_t FieldSize(int32_t field_no) const override {
    return Defs().Field(field_no)->FieldSize();
  }
  void Open() override {
    select_.Open();
    started_ = false;
  }
  bool Next() override {
    Table& result = *select_.Result();
    if (started_) result.Next();
    started_ = true;
    if (result.Eof()) return false;
    values_.assign(static_cast<size_t>(FieldCount()), Variant());
    for (int32_t i = 0; i < FieldCount(); ++i) result.GetFieldValue(values_[size_t(i)], i, false);
    return true;
  }
  const Variant& Value(int32_t field_no) const override { return values_.at(size_t(field_no)); }

 private:
  const FieldDefs& Defs() const {
    if (select_.Result() == nullptr || select_.Result()->Handle() == nullptr)
      throw Exception(30110, "Subquery is not open");
    return select_.Result()->Handle()->VisibleFieldDefs();
  }

  const StatementEnvironment environment_;
  mutable SQLInternalSelect select_;
  bool started_ = false;
  std::vector<Variant> values_;
};

}  // namespace

std::string DmlFoundText(const Token& token) {
  return token.token_type == TokenType::None ? std::string() : token.text;
}

void DmlExpected(int32_t code, const std::string& what, const Token& token) {
  throw Exception(code, what + " expected, but '%s' found at line %d, column %d",
                  {DmlFoundText(token), int64_t{token.line_num}, int64_t{token.column_num}});
}

void DmlTokenExpected(int32_t code, const char* expected, const Token& token) {
  throw Exception(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                  {std::string(expected), DmlFoundText(token), int64_t{token.line_num},
                   int64_t{token.column_num}});
}

void DmlUnexpectedEnd(int32_t code, const Token& end) {
  throw Exception(code, "Unexpected end of SQL command found at line %d, column %d",
                  {int64_t{end.line_num}, int64_t{end.column_num}});
}

WriteLockTiming& DmlWriteLockTiming() {
  static WriteLockTiming timing;
  return timing;
}

TableWriteLock::TableWriteLock(LocalCursor& cursor, std::unique_lock<DatabaseMutex>* data_lock,
                               int32_t locked_code)
    : cursor_(cursor) {
  TableData* data = cursor.GetTableData();
  if (data == nullptr) throw Exception(10260, "Nil pointer occured");
  const WriteLockTiming timing = DmlWriteLockTiming();
  for (int32_t tried = 1;; ++tried) {
    if (data->LockTable(cursor, static_cast<int32_t>(LockType::RW), 1, 0, true)) break;
    if (tried >= timing.tries) throw Exception(locked_code, "Table is locked");
    if (data_lock) data_lock->unlock();
    SleepMs(timing.delay_ms);
    if (data_lock) data_lock->lock();
  }
  xirw_ = data->LockTable(cursor, static_cast<int32_t>(LockType::XIRW), 1, 0, false);
}

TableWriteLock::~TableWriteLock() {
  TableData* data = cursor_.GetTableData();
  if (data == nullptr) return;
  try {
    if (xirw_) data->UnlockTable(cursor_, static_cast<int32_t>(LockType::XIRW), true);
    data->UnlockTable(cursor_, static_cast<int32_t>(LockType::RW), true);
  } catch (...) {
    // A lock that cannot be given back now goes with the session.
  }
}

DmlSelectHooks& DmlSelects() {
  static DmlSelectHooks hooks{
      [](Lexer& lexer, const StatementEnvironment& environment) {
        return std::unique_ptr<InsertSelectSource>(
            std::make_unique<InternalInsertSource>(lexer, environment));
      },
      [](Lexer& lexer, const StatementEnvironment& environment) {
        return std::unique_ptr<SubqueryRows>(std::make_unique<InternalRows>(lexer, environment));
      }};
  return hooks;
}

}  // namespace vov
