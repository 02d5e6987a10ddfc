/*
 * Builds Expressions for a cursor's filter text, for Locate over named key fields, for
 * single-field conditions and for column default values. SqlCursorExpressions wraps the first
 * three in CursorExpression, which binds the tree's columns to the cursor.
 * InstallDefaultValueExpressions registers a parser that turns default text into a
 * DefaultExpression, and a null return marks text that does not parse or bind.
 */
#include "db/sql/expression_hooks.h"

#include "db/platform/exception.h"
#include "db/sql/expr_errors.h"
#include "db/sql/expression_parser.h"

namespace vov {

namespace {

using D = DataOperator;

// A cursor's fields, bound before the tree is evaluated by a CursorExpression.
class NoColumns : public RowSource {
 public:
  // Every lookup fails, so binding a default expression here rejects any column reference it
  // contains.
  int32_t FindColumn(const std::string&, const std::string&) const override { return -1; }
  AdvancedFieldType ColumnType(int32_t) const override { return AdvancedFieldType::Unknown; }
  int32_t ColumnSize(int32_t) const override { return 0; }
  void ReadColumn(int32_t, Variant&) override {}
};

// Strips one trailing "*" from string constants compared with something.
void StripPartialKeyStars(ExprNode& node) {
  // Only constants that are direct children of a comparison are stripped, and the recursion
  // reaches comparisons nested anywhere. Example: Name = 'Sm*' becomes Name = 'Sm', and 'a**'
  // loses only one star, becoming 'a*'.
  if (dynamic_cast<ComparisonNode*>(&node)) {
    for (auto& c : node.Children())
      if (auto* k = dynamic_cast<ConstNode*>(c.get()); k && k->Value().IsStringDataType() &&
                                                        !k->Value().IsNull()) {
        Variant v = k->Value();
        if (v.IsWideStringDataType()) {
          std::u16string s = v.AsWideString();
          if (!s.empty() && s.back() == u'*') {
            s.pop_back();
            // Clearing with the value's own type keeps its type, and a lone "*" leaves it with no
            // text.
            v.Clear(v.DataType());
            if (!s.empty()) v.SetAsWideString(s);
          }
        } else {
          std::string s = v.AsAnsiString();
          if (!s.empty() && s.back() == '*') {
            s.pop_back();
            v.Clear(v.DataType());
            if (!s.empty()) v.SetAsAnsiString(s);
          }
        }
        k->SetValue(std::move(v));
      }
  }
  for (auto& c : node.Children()) StripPartialKeyStars(*c);
}

D ComparisonOf(const std::string& op) {
  // Only these exact spellings are accepted; for example "==" or "!=" raise kUnknownComparisonOp.
  static const std::pair<const char*, D> kOps[] = {{"=", D::EQ},  {"<>", D::NE}, {"<", D::LT},
                                                    {">", D::GT},  {"<=", D::LE}, {">=", D::GE}};
  for (auto& [s, d] : kOps)
    if (op == s) return d;
  throw Exception(err::kUnknownComparisonOp, "Unknown operator: '%s'", {op});
}

// A comparison of a field with a value, nulls equal to nulls; a number for a date-time field
// becomes a date-time first.
ExprNodePtr FieldCompare(Cursor& cursor, const std::string& field_name, D op, const Variant& value) {
  auto field = std::make_unique<FieldNode>("", field_name);
  Variant key = value;
  // The temporary row source only checks that the field exists and reads its type; the FieldNode
  // is bound later, when CursorExpression calls AssignRows.
  CursorRowSource rows(cursor);
  const int32_t column = rows.FindColumn("", field_name);
  if (column < 0) throw Exception(err::kFieldNotFoundCursor, "Field '%s' not found", {field_name});
  const BaseFieldType field_type = AdvancedToBaseFieldType(rows.ColumnType(column));
  // Only non-null numeric keys are cast to the field's date-time base type; other keys are
  // compared as given.
  if (IsDateTimeBaseType(field_type) && (key.IsNumericDataType()) && !key.IsNull())
    key.Cast(field_type);
  auto node = std::make_unique<ComparisonNode>(op, false);
  node->AddChild(std::move(field));
  node->AddChild(std::make_unique<ConstNode>(std::move(key)));
  return node;
}

// Splits on ';' and trims spaces and tabs from each name. Example: "A; B;" gives {"A","B"}, since
// one trailing empty name is dropped; "A;;B" keeps the empty middle name; and "" gives {""}.
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t semi = names.find(';', start);
    std::string part = names.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    const size_t b = part.find_first_not_of(" \t");
    const size_t e = part.find_last_not_of(" \t");
    out.push_back(b == std::string::npos ? std::string() : part.substr(b, e - b + 1));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (out.size() > 1 && out.back().empty()) out.pop_back();
  return out;
}

class DefaultExpression : public DefaultValueExpression {
 public:
  explicit DefaultExpression(std::unique_ptr<Expression> e) : expression_(std::move(e)) {}
  // GetValue(true) keeps a null default null, not false.
  Variant Evaluate() override { return expression_->GetValue(true); }

 private:
  std::unique_ptr<Expression> expression_;
};

}  // namespace

std::unique_ptr<Expression> ParseForFilter(Cursor& cursor, const std::string& filter,
                                           bool case_insensitive, bool partial_key) {
  Lexer lexer(filter, nullptr, true);
  // A filter with no command raises kBlankFilter.
  if (!lexer.GetNextCommand()) throw Exception(err::kBlankFilter, "Blank SQL command");
  auto e = std::make_unique<Expression>(ExpressionParser(lexer).ParseCondition());
  const Token& rest = lexer.Peek();
  // Anything after the condition, or a second command, raises kBooleanExpected with the first
  // stray token's position. Example: "A = 1 B" reports 'B'.
  if (rest.token_type != TokenType::None || lexer.NumCommands() > 1) {
    const Token& t = rest.token_type != TokenType::None ? rest : lexer.Command(1).tokens[0];
    throw Exception(err::kBooleanExpected,
                    "Boolean expression expected, but '%s' found at line %d, column %d",
                    {t.text, int64_t{t.line_num}, int64_t{t.column_num}});
  }
  e->MoveAndNodesToRoot();
  // Star stripping runs after flattening and walks the whole tree.
  if (partial_key) StripPartialKeyStars(*e->Root());
  e->SetCaseInsensitive(case_insensitive);
  e->SetPartialKey(partial_key);
  // The options are set on both the Expression and its root node.
  e->Root()->SetCaseInsensitive(case_insensitive);
  e->Root()->SetPartialKey(partial_key);
  (void)cursor;
  return e;
}

std::unique_ptr<Expression> ParseForLocate(Cursor& cursor, const std::string& field_names,
                                           const std::vector<Variant>& key_values,
                                           bool case_insensitive, bool partial_key) {
  const std::vector<std::string> names = SplitNames(field_names);
  // Each name needs its own key value, matched by position.
  if (names.size() != key_values.size())
    throw Exception(err::kLocateCounts,
                    "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                    {int64_t(names.size()), int64_t(key_values.size())});
  // Builds one equality test per name, in order, joined by AND.
  auto root = std::make_unique<BooleanNode>(D::AND);
  for (size_t i = 0; i < names.size(); ++i)
    root->AddChild(FieldCompare(cursor, names[i], D::EQ, key_values[i]));
  root->SetCaseInsensitive(case_insensitive);
  root->SetPartialKey(partial_key);
  auto e = std::make_unique<Expression>(std::move(root));
  e->SetCaseInsensitive(case_insensitive);
  e->SetPartialKey(partial_key);
  // Without three-valued logic, Locate compares as two-valued logic.
  e->SetThreeValueLogic(false);
  return e;
}

std::unique_ptr<Expression> ParseForIsAnyRecordMatchCondition(Cursor& cursor,
                                                              const std::string& field_name,
                                                              const std::string& op,
                                                              const Variant& value) {
  auto e = std::make_unique<Expression>(FieldCompare(cursor, field_name, ComparisonOf(op), value));
  e->SetThreeValueLogic(false);
  return e;
}

std::unique_ptr<Expression> ParseForDefaultValueExpression(const std::string& text) {
  try {
    Lexer lexer(text, nullptr, true);
    // Only a single command is accepted. Any Exception raised while lexing, parsing or binding
    // makes the result nullptr, and exceptions of other types propagate.
    if (lexer.NumCommands() != 1) return nullptr;
    lexer.GetNextCommand();
    auto e = std::make_unique<Expression>(ExpressionParser(lexer).ParseValue());
    if (lexer.Peek().token_type != TokenType::None) return nullptr;
    NoColumns none;
    e->AssignRows(&none);  // a default refers to no field: 30115 here
    return e;
  } catch (const Exception&) {
    return nullptr;
  }
}

std::shared_ptr<ScanExpression> SqlCursorExpressions::BuildFilter(const std::string& filter_text,
                                                                  bool case_insensitive,
                                                                  bool partial_key) {
  // The CursorExpression built here has no outer row and no table alias.
  return std::make_shared<CursorExpression>(
      cursor_, ParseForFilter(cursor_, filter_text, case_insensitive, partial_key));
}

std::shared_ptr<ScanExpression> SqlCursorExpressions::BuildLocate(
    const std::string& key_fields, const std::vector<Variant>& key_values, bool case_insensitive,
    bool partial_key) {
  return std::make_shared<CursorExpression>(
      cursor_, ParseForLocate(cursor_, key_fields, key_values, case_insensitive, partial_key));
}

std::shared_ptr<ScanExpression> SqlCursorExpressions::BuildFieldCondition(
    const std::string& field_name, const std::string& op, const Variant& value) {
  return std::make_shared<CursorExpression>(
      cursor_, ParseForIsAnyRecordMatchCondition(cursor_, field_name, op, value));
}

void InstallDefaultValueExpressions() {
  // Text that ParseForDefaultValueExpression rejects gives nullptr and not a DefaultExpression.
  SetDefaultExpressionParser([](const std::string& text) -> std::unique_ptr<DefaultValueExpression> {
    auto e = ParseForDefaultValueExpression(text);
    if (!e) return nullptr;
    return std::make_unique<DefaultExpression>(std::move(e));
  });
}

}  // namespace vov
