// Reading a SELECT's clauses from the lexer.

#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/query/sql_select_parts.h"
#include "db/query/sql_select_subquery.h"
#include "db/query/sql_union.h"
#include "db/sql/expression_parser.h"
#include "db/sql/lexer.h"
#include "db/sql/token.h"

namespace vov {

using TT = TokenType;
using W = ReservedWord;

// The end-of-input token shows as empty text in messages.
std::string FoundText(const Token& token) {
  return token.token_type == TT::None ? std::string() : token.text;
}

void RaiseTokenExpected(int32_t code, const char* expected, const Token& found) {
  throw Exception(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                  {std::string(expected), FoundText(found), int64_t{found.line_num},
                   int64_t{found.column_num}});
}

void RaiseExpected(int32_t code, const char* what, const Token& found) {
  throw Exception(code, std::string(what) + " expected, but '%s' found at line %d, column %d",
                  {FoundText(found), int64_t{found.line_num}, int64_t{found.column_num}});
}

// Turns this node into a join in place by moving its old contents into a new left child. Repeated
// calls therefore nest "a JOIN b JOIN c" left-deep as ((a, b), c).
void FromItem::MakeJoin(std::unique_ptr<FromItem> right_node, JoinType type, bool natural,
                        std::vector<std::string> fields, std::unique_ptr<Expression> on) {
  auto moved = std::make_unique<FromItem>();
  moved->table_type = table_type;
  moved->reference = std::move(reference);
  moved->natural_join = natural_join;
  moved->join_type = join_type;
  moved->left = std::move(left);
  moved->right = std::move(right);
  moved->using_fields = std::move(using_fields);
  moved->on_condition = std::move(on_condition);
  moved->sub_query = std::move(sub_query);
  *this = FromItem();
  table_type = TableType::JoinedTable;
  left = std::move(moved);
  right = std::move(right_node);
  join_type = type;
  natural_join = natural;
  using_fields = std::move(fields);
  on_condition = std::move(on);
}

namespace {

class SelectParser {
 public:
  SelectParser(Lexer& lexer, const StatementEnvironment& environment)
      : lexer_(lexer), environment_(environment) {}

  SelectParts Parse();

 private:
  const Token& Peek(int ahead = 0) const { return lexer_.Peek(ahead); }
  void Advance() {
    // The token read is thrown away; only the lexer's position moves.
    Token t;
    lexer_.GetNextToken(t);
  }
  bool IsWord(W word, int ahead = 0) const { return TokenIsReservedWord(Peek(ahead), word); }
  bool Accept(W word) {
    if (!IsWord(word)) return false;
    Advance();
    return true;
  }
  // A token that may stand as an alias without AS.
  static bool BareAlias(const Token& t) {
    // A parameter or an undelimited reserved word is never a bare alias, so "FROM t WHERE" does
    // not take WHERE as t's alias. A delimited reserved word can still be one.
    return TokenIsName(t) && t.token_type != TT::Parameter &&
           !(t.token_type == TT::ReservedWord && !t.delimited);
  }

  int32_t Integer(int32_t code);
  void ParseSelectList(SelectParts& parts);
  void Into(SelectParts& parts);
  std::unique_ptr<FromItem> FromPrimary(const TableReferenceCodes& codes, int32_t paren_code);
  std::unique_ptr<FromItem> FromItemWithJoins(const TableReferenceCodes& codes);
  std::unique_ptr<Expression> Condition();
  void GroupBy(SelectParts& parts);

  Lexer& lexer_;
  const StatementEnvironment& environment_;
};

// Accepts an integer literal or a non-null parameter; anything else raises the caller's code.
int32_t SelectParser::Integer(int32_t code) {
  const Token& t = Peek();
  int64_t value = 0;
  if (t.token_type == TT::Int) {
    value = std::stoll(t.text);
  } else if (t.token_type == TT::Parameter && t.param_value && !t.param_value->IsNull()) {
    value = t.param_value->AsInteger();
  } else {
    RaiseExpected(code, "Integer", t);
  }
  Advance();
  return static_cast<int32_t>(value);
}

void SelectParser::ParseSelectList(SelectParts& parts) {
  // A lone * ends the list, so a comma after it fails later at the FROM check.
  if (TokenIsSymbol(Peek(), "*")) {
    parts.all_fields = true;
    Advance();
    return;
  }
  bool first = true;
  while (true) {
    const Token& start = Peek();
    // An item may not start at the end, a comma, FROM or INTO. The first position reports 30164
    // and later ones 30163, as in "SELECT a, FROM t".
    if (start.token_type == TT::None || start.token_type == TT::Comma ||
        IsWord(W::From) || IsWord(W::Into)) {
      if (first) RaiseExpected(30164, "Field list", start);
      RaiseExpected(30163, "Field name", start);
    }
    SelectListItem item;
    TokenRange range;
    // The range lets BuildAOTree reparse the expression behind an alias.
    range.first = lexer_.GetCurrentTokenNo();
    // "t.*" is read token by token rather than by the expression parser.
    if (TokenIsName(start) && Peek(1).token_type == TT::Dot && TokenIsSymbol(Peek(2), "*")) {
      item.table_name = NameOfToken(start);
      item.all_fields = true;
      item.field_name = "*";
      Advance(), Advance(), Advance();
    } else {
      ExpressionParser parser(lexer_, SubqueryParseContext(environment_));
      ExprNodePtr node;
      try {
        node = parser.ParseValue();
      } catch (const Exception&) {
        // Nothing of an expression at all: the item is missing, not malformed.
        if (lexer_.GetCurrentTokenNo() == range.first) {
          const Token& at = Peek();
          RaiseExpected(30160, "Expression", at);
        }
        throw;
      }
      if (auto* field = dynamic_cast<FieldNode*>(node.get())) {
        item.table_name = field->TableName();
        item.field_name = field->FieldName();
      } else {
        item.is_expression = true;
        item.value_expr = std::make_unique<Expression>(std::move(node));
      }
    }
    // range.end is taken before the alias, so a reparse covers only the expression.
    range.end = lexer_.GetCurrentTokenNo();
    if (Accept(W::As)) {
      // After AS, any name token except a parameter is accepted; without AS, BareAlias is
      // stricter.
      if (!TokenIsName(Peek()) || Peek().token_type == TT::Parameter)
        RaiseExpected(30162, "Field pseudonym", Peek());
      item.pseudonym = NameOfToken(Peek());
      Advance();
    } else if (BareAlias(Peek())) {
      item.pseudonym = NameOfToken(Peek());
      Advance();
    }
    parts.select_list.push_back(std::move(item));
    parts.item_ranges.push_back(range);
    // duplicated stays index-aligned with select_list and item_ranges.
    parts.duplicated.push_back(false);
    first = false;
    if (Peek().token_type != TT::Comma) break;
    Advance();
  }
  // A column named twice becomes a computed copy with a name of its own.
  SelectList& list = parts.select_list;
  // In "SELECT a, a, a_1 FROM t", the second a becomes an expression. a_1 is taken by the third
  // item's column, so that second a is named a_2.
  for (size_t i = 0; i < list.size(); ++i) {
    SelectListItem& item = list[i];
    if (item.is_expression || item.all_fields) continue;
    bool repeats = false;
    // Earlier repeats are skipped, so each column is compared only with originals, and table names
    // must match too, so t.a and u.a do not repeat.
    for (size_t j = 0; j < i && !repeats; ++j)
      repeats = !list[j].is_expression && !list[j].all_fields && !parts.duplicated[j] &&
                SameNameIgnoringCase(list[j].field_name, item.field_name) &&
                SameNameIgnoringCase(list[j].table_name, item.table_name);
    if (!repeats) continue;
    parts.duplicated[i] = true;
    item.is_expression = true;
    item.value_expr = std::make_unique<Expression>(
        std::make_unique<FieldNode>(item.table_name, item.field_name));
    if (!item.pseudonym.empty()) continue;
    for (int n = 1;; ++n) {
      const std::string name = item.field_name + "_" + std::to_string(n);
      bool used = false;
      for (const SelectListItem& other : list)
        used = used || SameNameIgnoringCase(other.pseudonym, name) ||
               (!other.is_expression && SameNameIgnoringCase(other.field_name, name));
      if (used) continue;
      item.pseudonym = name;
      break;
    }
  }
}

void SelectParser::Into(SelectParts& parts) {
  if (!Accept(W::Into)) return;
  // MEMORY and IMMEDIATE count as keywords only when a name token follows; otherwise the word
  // itself is read as the table name.
  if (IsWord(W::Memory) && TokenIsName(Peek(1))) {
    parts.into_memory = true;
    Advance();
    if (IsWord(W::Immediate) && TokenIsName(Peek(1))) {
      parts.into_immediate = true;
      Advance();
    }
  }
  if (!TokenIsName(Peek())) RaiseExpected(30165, "Table name", Peek());
  parts.into_table = NameOfToken(Peek());
  Advance();
  // In "db.tbl" the first name moves to into_database.
  if (Peek().token_type == TT::Dot) {
    Advance();
    if (!TokenIsName(Peek())) RaiseExpected(30166, "Table name", Peek());
    parts.into_database = parts.into_table;
    parts.into_table = NameOfToken(Peek());
    Advance();
  }
}

std::unique_ptr<Expression> SelectParser::Condition() {
  ExpressionParser parser(lexer_, SubqueryParseContext(environment_));
  return std::make_unique<Expression>(parser.ParseCondition());
}

std::unique_ptr<FromItem> SelectParser::FromPrimary(const TableReferenceCodes& codes,
                                                    int32_t paren_code) {
  auto item = std::make_unique<FromItem>();
  if (Peek().token_type != TT::LeftParenthesis) {
    item->reference = ParseTableReference(lexer_, codes);
    return item;
  }
  // All leading parentheses are skipped to look for SELECT. "((SELECT ...))" is a subquery that
  // SQLUnion reads with its parentheses, while "(a JOIN b)" is a parenthesised join.
  int ahead = 0;
  while (Peek(ahead).token_type == TT::LeftParenthesis) ++ahead;
  if (IsWord(W::Select, ahead)) {
    item->table_type = TableType::SubQuery;
    item->sub_query = std::make_unique<SQLUnion>(lexer_, environment_);
  } else {
    Advance();
    if (!TokenIsName(Peek())) RaiseExpected(paren_code, "Field name", Peek());
    // The freshly made item is replaced by the join tree read inside the parentheses.
    item = FromItemWithJoins(codes);
    if (Peek().token_type != TT::RightParenthesis) RaiseTokenExpected(30167, ")", Peek());
    Advance();
  }
  // An alias may follow a subquery or a parenthesised join too.
  if (Accept(W::As)) {
    if (!TokenIsName(Peek())) RaiseExpected(codes.alias_expected, "Field pseudonym", Peek());
    item->reference.alias = NameOfToken(Peek());
    Advance();
  } else if (BareAlias(Peek())) {
    item->reference.alias = NameOfToken(Peek());
    Advance();
  }
  return item;
}

std::unique_ptr<FromItem> SelectParser::FromItemWithJoins(const TableReferenceCodes& codes) {
  std::unique_ptr<FromItem> item = FromPrimary(codes, 30179);
  while (true) {
    JoinType type = JoinType::Inner;
    bool natural = false;
    // CROSS must be followed by JOIN and takes no ON or USING.
    if (Accept(W::Cross)) {
      type = JoinType::Cross;
      if (!IsWord(W::Join)) RaiseTokenExpected(30175, "JOIN", Peek());
    } else {
      // A join word without JOIN raises 30175. No join word and no JOIN ends the item, for example
      // at a comma or WHERE.
      const bool had_natural = Accept(W::Natural);
      natural = had_natural;
      bool keyword = had_natural;
      if (Accept(W::Inner)) {
        keyword = true;
      } else if (Accept(W::Left)) {
        type = JoinType::LeftOuter, keyword = true;
        Accept(W::Outer);
      } else if (Accept(W::Right)) {
        type = JoinType::RightOuter, keyword = true;
        Accept(W::Outer);
      } else if (Accept(W::Full)) {
        type = JoinType::FullOuter, keyword = true;
        Accept(W::Outer);
      }
      if (!IsWord(W::Join)) {
        if (keyword) RaiseTokenExpected(30175, "JOIN", Peek());
        return item;
      }
    }
    Advance();  // JOIN
    if (!TokenIsName(Peek()) && Peek().token_type != TT::LeftParenthesis)
      RaiseExpected(30176, "Table name", Peek());
    TableReferenceCodes join_codes = codes;
    // The right side of a join reports a missing name with 30176 rather than the FROM-list codes.
    join_codes.name_expected = join_codes.second_name_expected = 30176;
    std::unique_ptr<FromItem> right = FromPrimary(join_codes, 30179);
    std::vector<std::string> fields;
    std::unique_ptr<Expression> on;
    // With neither ON nor USING the join gets no condition and no columns, as with NATURAL JOIN.
    if (type != JoinType::Cross && Accept(W::On)) {
      on = Condition();
    } else if (type != JoinType::Cross && Accept(W::Using)) {
      if (Peek().token_type != TT::LeftParenthesis) RaiseTokenExpected(30167, "(", Peek());
      Advance();
      while (true) {
        if (!TokenIsName(Peek())) RaiseExpected(30163, "Field name", Peek());
        fields.push_back(NameOfToken(Peek()));
        Advance();
        if (Peek().token_type != TT::Comma) break;
        Advance();
      }
      if (Peek().token_type != TT::RightParenthesis) RaiseTokenExpected(30167, ")", Peek());
      Advance();
    }
    // item grows left-deep in place, so the loop handles chains of any length.
    item->MakeJoin(std::move(right), type, natural, std::move(fields), std::move(on));
  }
}

void SelectParser::GroupBy(SelectParts& parts) {
  if (!Accept(W::Group)) return;
  if (!Accept(W::By)) RaiseTokenExpected(30185, "BY", Peek());
  bool first = true;
  while (true) {
    // start is a copy because the messages use it after parsing has moved on.
    const Token start = Peek();
    // After the first column a non-name raises 10410. A non-name first, or an entry that parses as
    // more than a column, raises 10409 or 10411.
    if (!first && !TokenIsName(start))
      throw Exception(10410, "Unexpected token '%s' found at line %d, column %d",
                      {FoundText(start), int64_t{start.line_num}, int64_t{start.column_num}});
    const int32_t code = first ? 10409 : 10411;
    auto not_column = [&] {
      throw Exception(code,
                      "Field name expected, but expression '%s...' found at line %d, column %d",
                      {FoundText(start), int64_t{start.line_num}, int64_t{start.column_num}});
    };
    if (!TokenIsName(start)) not_column();
    // Unlike the select list and conditions, GROUP BY parses with no subquery context.
    ExpressionParser parser(lexer_);
    ExprNodePtr node = parser.ParseValue();
    auto* field = dynamic_cast<FieldNode*>(node.get());
    if (!field) not_column();
    parts.group_by.push_back({field->TableName(), field->FieldName()});
    first = false;
    if (Peek().token_type != TT::Comma) break;
    Advance();
  }
}

SelectParts SelectParser::Parse() {
  SelectParts parts;
  // Only an empty command at its first token is blank; any other start without SELECT raises
  // 30156.
  if (Peek().token_type == TT::None && lexer_.GetCurrentTokenNo() == 0)
    throw Exception(30155, "Blank SQL command");
  if (!Accept(W::Select)) RaiseExpected(30156, "SQL token", Peek());
  if (Accept(W::Distinct)) {
    parts.distinct = true;
  } else {
    Accept(W::All);
  }
  if (Accept(W::Top)) {
    parts.top_row_count = Integer(30158);
    if (Peek().token_type == TT::Comma) {
      Advance();
      parts.first_row_no = Integer(30159);
    }
  }
  ParseSelectList(parts);
  Into(parts);
  if (!Accept(W::From)) RaiseTokenExpected(30184, "FROM", Peek());
  bool first = true;
  while (true) {
    // The first FROM item and later ones differ only in their first two codes.
    const TableReferenceCodes codes =
        first ? TableReferenceCodes{30180, 30181, 30177, 30238}
              : TableReferenceCodes{30182, 30183, 30177, 30238};
    if (!TokenIsName(Peek()) && Peek().token_type != TT::LeftParenthesis)
      RaiseExpected(codes.name_expected, "Table name", Peek());
    parts.from.push_back(FromItemWithJoins(codes));
    first = false;
    if (Peek().token_type != TT::Comma) break;
    Advance();
  }
  if (Accept(W::Where)) {
    parts.where = Condition();
    // WHERE is set case-sensitive, while HAVING keeps the condition parser's setting.
    parts.where->SetCaseInsensitive(false);
  }
  GroupBy(parts);
  if (Accept(W::Having)) parts.having = Condition();
  // ORDER BY is read last; SQLSelect keeps it, and TakeOrderBy can hand it on.
  ParseOrderBy(lexer_, parts.order_by);
  return parts;
}

}  // namespace

// Returns false, consuming nothing, when the next token is not ORDER; otherwise it appends each
// "ORDER BY" specification to sorts.
bool ParseOrderBy(Lexer& lexer, std::vector<SortSpecification>& sorts) {
  if (!TokenIsReservedWord(lexer.Peek(), W::Order)) return false;
  Token t;
  lexer.GetNextToken(t);
  if (!TokenIsReservedWord(lexer.Peek(), W::By)) RaiseTokenExpected(30188, "BY", lexer.Peek());
  lexer.GetNextToken(t);
  bool first = true;
  while (true) {
    const Token& start = lexer.Peek();
    if (start.token_type == TT::None || start.token_type == TT::Comma)
      RaiseExpected(first ? 30191 : 30190, "Sort specification", start);
    if (!TokenIsName(start) && start.token_type != TT::Int)
      RaiseExpected(30187, "Field name", start);
    SortSpecification sort;
    // A number keeps its digits, so "ORDER BY 2" stores column_name "2".
    sort.column_name = start.token_type == TT::Int ? start.text : NameOfToken(start);
    lexer.GetNextToken(t);
    // "t.col" moves the first name into table_name.
    if (lexer.Peek().token_type == TT::Dot) {
      lexer.GetNextToken(t);
      const Token& name = lexer.Peek();
      if (!TokenIsName(name)) RaiseExpected(30187, "Field name", name);
      sort.table_name = sort.column_name;
      sort.column_name = NameOfToken(name);
      lexer.GetNextToken(t);
    }
    // ASC is optional and leaves descending false.
    if (TokenIsReservedWord(lexer.Peek(), W::Desc)) {
      sort.descending = true;
      lexer.GetNextToken(t);
    } else if (TokenIsReservedWord(lexer.Peek(), W::Asc)) {
      lexer.GetNextToken(t);
    }
    sorts.push_back(sort);
    first = false;
    if (lexer.Peek().token_type != TT::Comma) break;
    lexer.GetNextToken(t);
  }
  return true;
}

SelectParts ParseSelect(Lexer& lexer, const StatementEnvironment& environment) {
  return SelectParser(lexer, environment).Parse();
}

}  // namespace vov
