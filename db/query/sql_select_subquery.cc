/*
 * Turns a subquery met while parsing an expression into a statement whose operator tree is built
 * on first use and rebuilt before each further run. SubqueryParseContext gives the parser a hook
 * that builds a StatementRows from the lexer. Once an outer row has been bound, StatementRows'
 * next build first tries without that row. If that build raises, it switches to building against
 * OuterRow. OuterRow joins the outer row and that row's own outer row into one column numbering,
 * so a subquery can read two levels of enclosing rows. Open must come before Next.
 */
#include "db/query/sql_select_subquery.h"

#include <memory>
#include <vector>

#include "db/platform/exception.h"
#include "db/query/sql_union.h"

namespace vov {

namespace {

// The outer query's row as an operator, so that the subquery's conditions can read it.
class OuterRow : public AO {
 public:
  void Bind(RowSource* rows, RowSource* parent) {
    rows_ = rows;
    parent_ = parent;
  }
  bool Bound() const { return rows_ || parent_; }

  // Columns of the direct outer row keep their numbers, and a column found only in its parent is
  // offset by kParentBase: the parent's column 3 becomes 16777219. The result is -1 when neither
  // source has the column.
  int32_t FindColumn(const std::string& table, const std::string& name) const override {
    const int32_t c = rows_ ? rows_->FindColumn(table, name) : -1;
    if (c >= 0) return c;
    const int32_t p = parent_ ? parent_->FindColumn(table, name) : -1;
    return p >= 0 ? kParentBase + p : -1;
  }
  // Numbers at or above kParentBase go to the parent source with the offset taken off.
  AdvancedFieldType ColumnType(int32_t column) const override {
    return column >= kParentBase ? parent_->ColumnType(column - kParentBase)
                                 : rows_->ColumnType(column);
  }
  int32_t ColumnSize(int32_t column) const override {
    return column >= kParentBase ? parent_->ColumnSize(column - kParentBase)
                                 : rows_->ColumnSize(column);
  }
  void ReadColumn(int32_t column, Variant& value) override {
    if (column >= kParentBase) return parent_->ReadColumn(column - kParentBase, value);
    rows_->ReadColumn(column, value);
  }

 private:
  static constexpr int32_t kParentBase = 1 << 24;  // numbers of the outer row's own outer row
  RowSource* rows_ = nullptr;
  RowSource* parent_ = nullptr;
};

// A subquery's rows: its statement's tree, built and run again whenever the rows are opened
// while the subquery depends on the outer row.
class StatementRows : public SubqueryRows {
 public:
  StatementRows(Lexer& lexer, const StatementEnvironment& environment)
      : statement_(std::make_unique<SQLUnion>(lexer, environment)) {}
  // Releases the tree before clearing the tables it was built on.
  ~StatementRows() override {
    root_.reset();
    tables_.Clear();
  }

  bool Correlated() const override { return correlated_; }
  int32_t FieldCount() const override {
    // The const accessors build the tree on demand, so field counts and types are known before any
    // Open.
    const_cast<StatementRows*>(this)->EnsureBuilt();
    return static_cast<int32_t>(columns_.size());
  }
  AdvancedFieldType FieldType(int32_t field_no) const override {
    const_cast<StatementRows*>(this)->EnsureBuilt();
    return root_->Link(columns_.at(static_cast<size_t>(field_no))).field_type;
  }
  int32_t FieldSize(int32_t field_no) const override {
    const_cast<StatementRows*>(this)->EnsureBuilt();
    return root_->Link(columns_.at(static_cast<size_t>(field_no))).field_size;
  }
  void BindOuter(RowSource* rows, RowSource* parent) override {
    outer_.Bind(rows, parent);
  }
  void Open() override {
    // A tree that has already run is built again before the next run. The outer operator is passed
    // only when the subquery is correlated.
    if (executed_ || !root_) Build();
    root_->Execute(false, correlated_ ? &outer_ : nullptr);
    executed_ = true;
    started_ = false;
  }
  bool Next() override {
    // The first call after Open moves to the first row, and later calls step forward. Each row's
    // values are copied into values_, which Value reads until the next call.
    if (!started_) {
      root_->First();
      started_ = true;
    } else {
      root_->Next();
    }
    if (root_->GetEof()) return false;
    values_.resize(columns_.size());
    for (size_t k = 0; k < columns_.size(); ++k) root_->GetFieldValue(values_[k], columns_[k]);
    return true;
  }
  const Variant& Value(int32_t field_no) const override {
    return values_.at(static_cast<size_t>(field_no));
  }

 private:
  void EnsureBuilt() {
    if (!root_) Build();
  }
  // The first build finds out whether the subquery reads the outer row: it does when it
  // cannot be answered without it.
  void Build() {
    root_.reset();
    tables_.Clear();
    executed_ = false;
    // The probe runs once, on the first build after an outer row is bound. If building without the
    // outer row succeeds, the subquery stays uncorrelated. If it raises, the partial tree and
    // tables are dropped and the subquery is marked correlated.
    if (!probed_ && outer_.Bound()) {
      probed_ = true;
      try {
        Make(nullptr);
        return;
      } catch (const Exception&) {
        root_.reset();
        tables_.Clear();
        correlated_ = true;
      }
    }
    // This also runs on builds before any outer row is bound, which then build without one.
    Make(correlated_ ? &outer_ : nullptr);
  }
  void Make(AO* outer) {
    root_ = statement_->BuildAOTree(tables_, false, outer, false);
    // Field numbers given to FieldType, Next and Value index this list of the root's output
    // columns.
    columns_ = root_->OutputColumns();
  }

  std::unique_ptr<SQLUnion> statement_;
  OuterRow outer_;
  StatementTables tables_;
  std::unique_ptr<AO> root_;
  std::vector<int32_t> columns_;
  std::vector<Variant> values_;
  bool probed_ = false;
  bool correlated_ = false;
  bool executed_ = false;
  bool started_ = false;
};

}  // namespace

ExpressionParseContext SubqueryParseContext(const StatementEnvironment& environment) {
  ExpressionParseContext context;
  // The lambda captures a copy of the environment, so the Database it points to must stay valid
  // while subqueries are made.
  context.subquery = [environment](Lexer& lexer) -> std::unique_ptr<SubqueryRows> {
    return std::make_unique<StatementRows>(lexer, environment);
  };
  return context;
}

}  // namespace vov
