/*
 * Builds the operator tree for one SELECT. The constructor parses the statement once, keeping its
 * INTO target and ORDER BY and the command and token where it starts. BuildAOTree reparses from
 * that spot through LexerPlace, so each build gets fresh condition trees that the placement
 * helpers may take apart. The tree is assembled bottom-up in this order: FROM items and joins,
 * computed columns, WHERE as deep as it goes, grouping, output columns, HAVING, ORDER BY, the rest
 * of WHERE, TOP, and a copy stage for a plain single-table query. Whatever conditions remain
 * unplaced decide AllConditionsApplied.
 */
#include "db/query/sql_select.h"

#include "db/components/table.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/query/sql_select_conditions.h"
#include "db/query/sql_select_subquery.h"
#include "db/query/sql_union.h"
#include "db/sql/ao_group_by.h"
#include "db/sql/ao_join.h"
#include "db/sql/ao_table.h"
#include "db/sql/ao_table_expr.h"
#include "db/sql/expression_parser.h"
#include "db/sql/lexer.h"

namespace vov {

namespace {

// Puts the lexer on a command and token for a while, and back afterwards.
class LexerPlace {
 public:
  // The destructor puts back the saved token and command numbers, also when the guarded parse
  // throws.
  LexerPlace(Lexer& lexer, int32_t command_no, int32_t token_no)
      : lexer_(lexer), saved_command_(lexer.CurrentCommandNo()) {
    lexer_.SetCurrentCommandNo(command_no);
    saved_token_ = lexer_.GetCurrentTokenNo();
    lexer_.SetCurrentTokenNo(token_no);
  }
  ~LexerPlace() {
    lexer_.SetCurrentTokenNo(saved_token_);
    lexer_.SetCurrentCommandNo(saved_command_);
  }
  LexerPlace(const LexerPlace&) = delete;
  LexerPlace& operator=(const LexerPlace&) = delete;

 private:
  Lexer& lexer_;
  int32_t saved_command_;
  int32_t saved_token_ = 0;
};

// How columns of one side of a join are qualified in the join's column lists.
std::string QualifierOf(const AO& ao) {
  // An alias wins over the table name, so in "FROM orders o JOIN items USING (id)" the left column
  // is qualified as o.id.
  return ao.TableAlias().empty() ? ao.TableName() : ao.TableAlias();
}

}  // namespace

SQLSelect::SQLSelect(Lexer& lexer, const StatementEnvironment& environment)
    : SQLCursorCommand(lexer, environment),
      command_no_(lexer.CurrentCommandNo()),
      first_token_(lexer.GetCurrentTokenNo()) {
  // Of this first parse only the INTO target and ORDER BY are kept; BuildAOTree rereads everything
  // else from first_token_.
  SelectParts parts = ParseSelect(lexer, environment);
  into_database_ = parts.into_database;
  into_table_ = parts.into_table;
  into_memory_ = parts.into_memory;
  into_immediate_ = parts.into_immediate;
  order_by_ = std::move(parts.order_by);
}

SelectParts SQLSelect::Reparse() {
  LexerPlace place(lexer_, command_no_, first_token_);
  return ParseSelect(lexer_, environment_);
}

std::unique_ptr<AO> SQLSelect::BuildFrom(StatementTables& tables, FromItem& item,
                                         Expression* where, AO* parent_query_ao) {
  // A table opens a cursor through tables, and a subquery builds its own tree recursively. Only a
  // joined item falls through to the join code below.
  switch (item.table_type) {
    case TableType::Table: {
      LocalCursor& table = tables.Open(environment_, item.reference);
      return std::make_unique<AOTable>(item.reference.table_name, item.reference.alias, table,
                                       ResultStore());
    }
    case TableType::SubQuery: {
      // A subquery is built with request_live true and with leftover conditions allowed; any
      // leftovers are gathered into subquery_not_applied_ so this SELECT reports them.
      std::unique_ptr<AO> tree = item.sub_query->BuildAOTree(tables, true, parent_query_ao, true);
      if (!item.reference.alias.empty()) tree->SetTableAlias(item.reference.alias);
      subquery_not_applied_ = subquery_not_applied_ || !item.sub_query->AllConditionsApplied();
      return tree;
    }
    case TableType::JoinedTable:
      break;
  }
  std::unique_ptr<AO> left = BuildFrom(tables, *item.left, where, parent_query_ao);
  std::unique_ptr<AO> right = BuildFrom(tables, *item.right, where, parent_query_ao);
  std::vector<JoinField> fields1, fields2;
  std::unique_ptr<Expression> join_condition;
  // LEFT, RIGHT and FULL joins count as outer.
  const bool outer = item.join_type != JoinType::Inner && item.join_type != JoinType::Cross;
  // USING gives the join columns directly. Otherwise equality terms are drawn out of ON, and for
  // an inner join also out of WHERE; "a JOIN b ON a.x = b.y" gives fields1 {a.x} and fields2
  // {b.y}.
  if (item.join_type != JoinType::Cross && !item.natural_join) {
    if (!item.using_fields.empty()) {
      for (const std::string& name : item.using_fields) {
        fields1.push_back({QualifierOf(*left), name});
        fields2.push_back({QualifierOf(*right), name});
      }
    } else {
      if (item.on_condition)
        ExtractJoinConditions(*item.on_condition, *left, *right, fields1, fields2);
      if (item.join_type == JoinType::Inner && where)
        ExtractJoinConditions(*where, *left, *right, fields1, fields2);
    }
    // An outer join evaluates its remaining ON terms itself, because filtering one input would
    // drop rows the join must keep with nulls.
    if (outer && item.on_condition && !item.on_condition->IsEmpty())
      join_condition = std::move(item.on_condition);
  }
  auto join = std::make_unique<AOJoin>(std::move(left), std::move(right), item.join_type,
                                       item.natural_join, fields1, fields2,
                                       std::move(join_condition));
  // For a non-outer join, the rest of ON is pushed down like WHERE; any term that fits nowhere
  // raises 20270.
  if (!outer && item.on_condition && !item.on_condition->IsEmpty()) {
    ApplyFilterParts(*join, *item.on_condition, parent_query_ao);
    if (!item.on_condition->IsEmpty())
      throw Exception(20270, "ON condition for JOIN is not applicable");
  }
  return join;
}

std::unique_ptr<AO> SQLSelect::BuildAOTree(StatementTables& tables, bool request_live,
                                           AO* parent_query_ao,
                                           bool allow_not_applied_conditions) {
  all_conditions_applied_ = true;
  subquery_not_applied_ = false;
  SelectParts parts = Reparse();
  // A missing WHERE becomes an empty condition, so the steps below need no null checks.
  if (!parts.where) parts.where = std::make_unique<Expression>();
  Expression& where = *parts.where;

  // 1. FROM, joined left-deep.
  std::vector<std::unique_ptr<AO>> items;
  // Passing &where lets inner joins inside an item draw their join columns from WHERE as well.
  for (auto& item : parts.from)
    items.push_back(BuildFrom(tables, *item, &where, parent_query_ao));
  const bool from_subquery =
      parts.from.size() == 1 && parts.from[0]->table_type == TableType::SubQuery;
  if (!parts.all_fields) {
    // A FROM column wins over a select-list alias of the same name.
    auto known = [&](const std::string& name) {
      for (const auto& ao : items)
        if (ao->FindColumn("", name) >= 0) return true;
      return false;
    };
    auto alias_of = [&](const std::string& name) -> ExprNodePtr {
      for (size_t i = 0; i < parts.select_list.size(); ++i) {
        const SelectListItem& item = parts.select_list[i];
        if (item.all_fields || !SameNameIgnoringCase(item.pseudonym, name)) continue;
        // The alias's expression is parsed again from its recorded first token, giving a new node
        // tree for each reference.
        LexerPlace place(lexer_, command_no_, parts.item_ranges[i].first);
        ExpressionParser parser(lexer_, SubqueryParseContext(environment_));
        return parser.ParseValue();
      }
      return nullptr;
    };
    ReplacePseudonyms(where, known, alias_of);
  }
  // The parser always yields at least one FROM item.
  std::unique_ptr<AO> tree = std::move(items.front());
  for (size_t i = 1; i < items.size(); ++i) {
    std::vector<JoinField> fields1, fields2;
    // Comma-separated items become an inner join when WHERE holds an equality between them, and a
    // cross join otherwise; "FROM a, b WHERE a.id = b.id" joins on id.
    ExtractJoinConditions(where, *tree, *items[i], fields1, fields2);
    const JoinType type = fields1.empty() ? JoinType::Cross : JoinType::Inner;
    tree = std::make_unique<AOJoin>(std::move(tree), std::move(items[i]), type, false, fields1,
                                    fields2, nullptr);
  }

  // 2. Grouping; HAVING alone makes the whole input one group.
  bool grouping = !parts.group_by.empty() || parts.having != nullptr;
  // An aggregate in the select list also makes the query grouped, as in "SELECT COUNT(*) FROM t".
  if (!parts.all_fields)
    for (const SelectListItem& item : parts.select_list)
      grouping = grouping || (item.value_expr && item.value_expr->IsAggregated());

  // 3. Computed columns below the grouping or over a single table.
  bool explicit_output = from_subquery;
  // When grouping, only expressions whose alias is a GROUP BY name are computed below the
  // grouping, as in "SELECT a+1 AS k ... GROUP BY k".
  if (grouping || tree->IsAOTable()) {
    SelectList computed;
    std::vector<size_t> computed_from;
    for (size_t i = 0; i < parts.select_list.size(); ++i) {
      SelectListItem& item = parts.select_list[i];
      if (!item.is_expression || !item.value_expr || item.value_expr->IsAggregated()) continue;
      if (grouping) {
        bool grouped = false;
        for (const JoinField& g : parts.group_by)
          grouped = grouped || (g.table_name.empty() && !item.pseudonym.empty() &&
                                SameNameIgnoringCase(g.field_name, item.pseudonym));
        if (!grouped) continue;
      }
      computed_from.push_back(i);
    }
    if (!parts.all_fields && !computed_from.empty()) {
      tree = std::make_unique<AOTableExpr>(std::move(tree));
      // The grouping's input shows all columns plus the computed ones, and those items move back
      // from list (index k+1, past the "*") into the select list. For example, computed_from {2,
      // 5} builds [*, item2, item5], and item2 returns from list[1].
      if (grouping) {
        SelectList list;
        SelectListItem all;
        all.all_fields = true;
        all.field_name = "*";
        list.push_back(std::move(all));
        for (size_t i : computed_from) list.push_back(std::move(parts.select_list[i]));
        tree->SetResultFields(list, false);
        for (size_t k = 0; k < computed_from.size(); ++k)
          parts.select_list[computed_from[k]] = std::move(list[k + 1]);
      }
      // Once a computed stage exists, step 6 adds no second stage for a subquery's output.
      explicit_output = false;
    }
  }

  // 4. WHERE as deep as it goes.
  ApplyFilterParts(*tree, where, parent_query_ao);

  // 5. Grouping.
  AO* group = nullptr;
  if (grouping) {
    auto grouped = std::make_unique<AOGroupBy>(std::move(tree), parts.select_list, parts.group_by);
    group = grouped.get();
    tree = std::move(grouped);
    explicit_output = false;
  }

  // 6. A subquery's own output list is read through a stage of this query's.
  if (explicit_output) tree = std::make_unique<AOTableExpr>(std::move(tree));

  // 7. Output columns.
  const bool plain = !request_live && tree->IsAOTable() && parts.top_row_count < 0;
  SelectList all_columns;
  SelectList& output = parts.all_fields ? all_columns : parts.select_list;
  // A plain query applies DISTINCT in its step 12 copy rather than on the table itself.
  tree->SetResultFields(output, plain ? false : parts.distinct);

  // 8. HAVING.
  if (group && parts.having) {
    // Aggregate terms can only land on the grouping, since Resolvable rejects them on any other
    // operator.
    ApplyFilterParts(*tree, *parts.having, parent_query_ao);
    if (!parts.having->IsEmpty() && !allow_not_applied_conditions)
      throw Exception(20244, "'Having' condition is not applicable");
  }

  // 9. ORDER BY; a plain query orders its copy (step 12), which holds only the chosen rows.
  if (!plain) ApplyOrderBy(*tree, order_by_);

  // 10. What is left of WHERE.
  ApplyFilterParts(*tree, where, parent_query_ao);
  // Leftover terms, such as ones reading a column no operator provides, fail unless
  // allow_not_applied_conditions is set. Allowed leftovers are reported through
  // AllConditionsApplied.
  if (!where.IsEmpty() && !allow_not_applied_conditions)
    throw Exception(30144, "Search condition is not applicable");
  all_conditions_applied_ = where.IsEmpty() && (!parts.having || parts.having->IsEmpty()) &&
                            !subquery_not_applied_;

  // 11. TOP.
  if (parts.top_row_count >= 0) {
    // "TOP n, m" supplies n as the count and m as the first row number.
    tree = std::make_unique<AOSQLTopRowCount>(std::move(tree));
    tree->SetTopRowCount(parts.first_row_no, parts.top_row_count);
  }

  // 12. A non-live query over one table still gives a copy.
  if (plain) {
    // The copy lists the chosen columns by name only, because the stage below has already computed
    // any expressions.
    tree = std::make_unique<AOTableExpr>(std::move(tree));
    SelectList again;
    if (!parts.all_fields)
      for (const SelectListItem& item : parts.select_list) {
        SelectListItem copy;
        copy.table_name = item.table_name;
        copy.all_fields = item.all_fields;
        copy.field_name = item.field_name;
        copy.pseudonym = item.pseudonym;
        again.push_back(std::move(copy));
      }
    tree->SetResultFields(again, parts.distinct);
    try {
      ApplyOrderBy(*tree, order_by_);
    } catch (const Exception& e) {
      // A column that is not shown orders the table itself, which the copy then follows.
      if (e.NativeError() != 30195) throw;
      ApplyOrderBy(*tree->LeftChild(), order_by_);
    }
  }
  return tree;
}

}  // namespace vov
