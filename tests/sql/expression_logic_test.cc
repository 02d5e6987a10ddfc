// Comparisons, boolean operators and predicates in three-valued logic, LIKE, and subqueries
// read through a fake row source.

#include <gtest/gtest.h>

#include <random>

#include "db/platform/exception.h"
#include "db/sql/like_matcher.h"
#include "tests/sql/support/expr_builders.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using D = DataOperator;
using B = BaseFieldType;

// A truth as a constant: true, false or a null logical value.
ExprNodePtr T(Truth t) {
  if (t == Truth::Unknown) return Null(B::Logical);
  return Bool(t == Truth::True);
}
const char* Name(Truth t) {
  return t == Truth::True ? "LOGICAL:True" : t == Truth::False ? "LOGICAL:False" : "LOGICAL:NULL";
}
constexpr Truth kTruths[] = {Truth::True, Truth::False, Truth::Unknown};

// Each cell of the tables below is checked against a result built from two constants, so the
// operators are tested on literals without any row.
TEST(ExpressionLogic, AndOrNotTruthTables) {
  const Truth F = Truth::False, U = Truth::Unknown, Tr = Truth::True;
  // and[a][b], or[a][b] with a, b in (True, False, Unknown).
  const Truth kAnd[3][3] = {{Tr, F, U}, {F, F, F}, {U, F, U}};
  // Any True decides OR, and False OR Unknown stays Unknown; for example kOr[1][2] is U.
  const Truth kOr[3][3] = {{Tr, Tr, Tr}, {Tr, F, U}, {Tr, U, U}};
  // NOT swaps True and False and leaves Unknown unknown.
  const Truth kNot[3] = {F, Tr, U};
  for (int a = 0; a < 3; ++a) {
    // NOT takes one operand, so it is checked once per value of a, outside the inner loop.
    EXPECT_EQ(Eval(Op<BooleanNode>(D::NOT, T(kTruths[a]))), Name(kNot[a]));
    for (int b = 0; b < 3; ++b) {
      // The trace prints the index pair, so a failure names the table cell it came from.
      SCOPED_TRACE(::testing::Message() << a << "," << b);
      EXPECT_EQ(Eval(Op<BooleanNode>(D::AND, T(kTruths[a]), T(kTruths[b]))), Name(kAnd[a][b]));
      EXPECT_EQ(Eval(Op<BooleanNode>(D::OR, T(kTruths[a]), T(kTruths[b]))), Name(kOr[a][b]));
    }
  }
}

// Unlike the operators above, each of these tests maps all three inputs onto True or False, and
// none returns NULL.
TEST(ExpressionLogic, TruthTestsAlwaysAnswerTrueOrFalse) {
  // IS TRUE, IS NOT TRUE (NOT over IS TRUE), IS FALSE, IS NOT FALSE, IS UNKNOWN, IS NOT UNKNOWN.
  struct Row {
    Truth in;
    bool is_true, is_false, is_unknown;
  };
  const Row rows[] = {{Truth::True, true, false, false},
                      {Truth::False, false, true, false},
                      {Truth::Unknown, false, false, true}};
  auto name = [](bool b) { return b ? "LOGICAL:True" : "LOGICAL:False"; };
  for (const Row& r : rows) {
    SCOPED_TRACE(Name(r.in));
    EXPECT_EQ(Eval(Op<BooleanNode>(D::TRUE_, T(r.in))), name(r.is_true));
    // IS NOT TRUE is written as NOT over IS TRUE. This works only because IS TRUE never returns
    // Unknown; if it did, NOT would keep the result unknown and the expected !is_true would fail.
    EXPECT_EQ(Eval(Op<BooleanNode>(D::NOT, Op<BooleanNode>(D::TRUE_, T(r.in)))), name(!r.is_true));
    EXPECT_EQ(Eval(Op<BooleanNode>(D::FALSE_, T(r.in))), name(r.is_false));
    EXPECT_EQ(Eval(Op<BooleanNode>(D::NOT, Op<BooleanNode>(D::FALSE_, T(r.in)))),
              name(!r.is_false));
    // ISNULL applied to a logical value is how IS UNKNOWN is expressed.
    EXPECT_EQ(Eval(Op<BooleanNode>(D::ISNULL, T(r.in))), name(r.is_unknown));
    EXPECT_EQ(Eval(Op<BooleanNode>(D::ISNOTNULL, T(r.in))), name(!r.is_unknown));
  }
}

// Each row is checked twice, once in three-valued logic and once in two-valued. In two-valued
// logic the rows show that NULL equals NULL and that NULL sorts below any integer: NULL < 1 is
// True and 1 >= NULL is True.
TEST(ExpressionComparison, ThreeValuedAndTwoValued) {
  struct R {
    D op;
    int left;  // 0 = NULL
    int right;
    const char* three;
    const char* two;
  };
  const R rows[] = {
      {D::EQ, 1, 1, "LOGICAL:True", "LOGICAL:True"},
      {D::NE, 1, 2, "LOGICAL:True", "LOGICAL:True"},
      {D::LT, 1, 2, "LOGICAL:True", "LOGICAL:True"},
      {D::GE, 1, 2, "LOGICAL:False", "LOGICAL:False"},
      {D::GT, 3, 2, "LOGICAL:True", "LOGICAL:True"},
      {D::LE, 2, 2, "LOGICAL:True", "LOGICAL:True"},
      {D::EQ, 0, 1, "LOGICAL:NULL", "LOGICAL:False"},
      {D::NE, 0, 1, "LOGICAL:NULL", "LOGICAL:True"},
      {D::LT, 0, 1, "LOGICAL:NULL", "LOGICAL:True"},
      {D::GE, 1, 0, "LOGICAL:NULL", "LOGICAL:True"},
      {D::EQ, 0, 0, "LOGICAL:NULL", "LOGICAL:True"},
      {D::NE, 0, 0, "LOGICAL:NULL", "LOGICAL:False"},
  };
  // A zero becomes an untyped Null(), so these rows cannot compare the integer zero itself.
  auto v = [](int x) { return x == 0 ? Null() : Int(x); };
  for (const R& r : rows) {
    SCOPED_TRACE(::testing::Message() << OperatorName(r.op) << " " << r.left << " " << r.right);
    // Cmp is the three-valued form, so any null operand makes the result NULL.
    EXPECT_EQ(Eval(Cmp(r.op, v(r.left), v(r.right))), r.three);
    // Passing false as the flag builds the two-valued node directly, and With attaches both
    // operands as its children.
    EXPECT_EQ(Eval(With(std::make_unique<ComparisonNode>(r.op, false), Kids(v(r.left), v(r.right)))),
              r.two);
  }
  // NOT over an unknown comparison stays unknown: a null row is neither < 5 nor >= 5.
  EXPECT_EQ(Eval(Op<BooleanNode>(D::NOT, Cmp(D::LT, Null(), Int(5)))), "LOGICAL:NULL");
  // Mixed types compare by value; text and numbers by the promoted type.
  EXPECT_EQ(Eval(Cmp(D::EQ, Int(2), Dbl(2.0))), "LOGICAL:True");
  // Strings compare character by character, so 'c' < 'd' decides the order.
  EXPECT_EQ(Eval(Cmp(D::LT, Str("abc"), Str("abd"))), "LOGICAL:True");
  // Equality of strings is case-sensitive here, unlike IN and CASE further down.
  EXPECT_EQ(Eval(Cmp(D::EQ, Str("abc"), Str("ABC"))), "LOGICAL:False");
  // Wide and narrow text holding the same characters compare equal.
  EXPECT_EQ(Eval(Cmp(D::EQ, Wide(u"abc"), Str("abc"))), "LOGICAL:True");
}

// IN is True on any match, NULL when nothing matches but the list holds a null, and False
// otherwise. BETWEEN is False whenever one known bound already fails: 0 BETWEEN 1 AND NULL is
// False because 0 < 1.
TEST(ExpressionPredicates, InBetweenIsNull) {
  struct R {
    const char* name;
    // Each row keeps a factory, so a fresh tree is built when the row runs; std::function lets
    // rows hold different lambda types.
    std::function<ExprNodePtr()> build;
    const char* expected;
  };
  const R rows[] = {
      {"2 IN (1, 2)", [] { return Op<BooleanNode>(D::IN, Int(2), Int(1), Int(2)); },
       "LOGICAL:True"},
      {"2 IN (1, NULL)", [] { return Op<BooleanNode>(D::IN, Int(2), Int(1), Null()); },
       "LOGICAL:NULL"},
      {"1 IN (1, NULL)", [] { return Op<BooleanNode>(D::IN, Int(1), Int(1), Null()); },
       "LOGICAL:True"},
      {"NULL IN (1)", [] { return Op<BooleanNode>(D::IN, Null(), Int(1)); }, "LOGICAL:NULL"},
      {"NULL IN (NULL)", [] { return Op<BooleanNode>(D::IN, Null(), Null()); }, "LOGICAL:NULL"},
      {"3 IN (1, 2)", [] { return Op<BooleanNode>(D::IN, Int(3), Int(1), Int(2)); },
       "LOGICAL:False"},
      {"'a' IN ('A') ignores case", [] { return Op<BooleanNode>(D::IN, Str("a"), Str("A")); },
       "LOGICAL:True"},
      {"2 NOT IN (1, NULL)", [] { return Op<BooleanNode>(D::NOTIN, Int(2), Int(1), Null()); },
       "LOGICAL:NULL"},
      {"3 NOT IN (1, 2)", [] { return Op<BooleanNode>(D::NOTIN, Int(3), Int(1), Int(2)); },
       "LOGICAL:True"},
      {"2 BETWEEN 1 AND 3", [] { return Op<BooleanNode>(D::BETWEEN, Int(2), Int(1), Int(3)); },
       "LOGICAL:True"},
      {"2 BETWEEN 1 AND NULL", [] { return Op<BooleanNode>(D::BETWEEN, Int(2), Int(1), Null()); },
       "LOGICAL:NULL"},
      {"0 BETWEEN 1 AND NULL", [] { return Op<BooleanNode>(D::BETWEEN, Int(0), Int(1), Null()); },
       "LOGICAL:False"},
      {"NULL BETWEEN 1 AND 3", [] { return Op<BooleanNode>(D::BETWEEN, Null(), Int(1), Int(3)); },
       "LOGICAL:NULL"},
      {"4 NOT BETWEEN 1 AND 3",
       [] { return Op<BooleanNode>(D::NOTBETWEEN, Int(4), Int(1), Int(3)); }, "LOGICAL:True"},
      {"'b' BETWEEN 'A' AND 'C'",
       [] { return Op<BooleanNode>(D::BETWEEN, Str("b"), Str("A"), Str("C")); }, "LOGICAL:True"},
      {"NULL IS NULL", [] { return Op<BooleanNode>(D::ISNULL, Null(B::Varchar)); },
       "LOGICAL:True"},
      {"1 IS NOT NULL", [] { return Op<BooleanNode>(D::ISNOTNULL, Int(1)); }, "LOGICAL:True"},
  };
  for (const R& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Eval(r.build()), r.expected);
  }
}

// The text becomes child 0 and the pattern child 1. An empty escape means no escape character is
// set, and negate selects NOT LIKE.
ExprNodePtr Like(ExprNodePtr text, ExprNodePtr pattern, std::u16string escape = u"",
                 bool negate = false) {
  auto n = std::make_unique<BooleanNode>(negate ? D::NOTLIKE : D::LIKE);
  n->SetEscape(std::move(escape));
  n->AddChild(std::move(text));
  n->AddChild(std::move(pattern));
  return n;
}

// A NULL text is matched as if it were empty, so '%' matches it and 'a%' does not. A NULL pattern
// instead gives NULL.
TEST(ExpressionLike, PatternsEscapesAndNulls) {
  struct R {
    const char* text;  // nullptr: NULL
    const char* pattern;
    const char16_t* escape;
    const char* expected;
  };
  const R rows[] = {
      {"abc", "ab%", u"", "LOGICAL:True"},     {"xabc", "ab%", u"", "LOGICAL:False"},
      {"abc", "a_c%", u"", "LOGICAL:True"},    {"ac", "a_c%", u"", "LOGICAL:False"},
      {nullptr, "%", u"", "LOGICAL:True"},     {nullptr, "a%", u"", "LOGICAL:False"},
      {"abc", "%%c", u"", "LOGICAL:True"},     {"a%c", "a!%c", u"!", "LOGICAL:True"},
      {"abc", "a!%c", u"!", "LOGICAL:False"},  {"a_c", "a!_c", u"!", "LOGICAL:True"},
      {"a!c", "a!!c", u"!", "LOGICAL:True"},   {"ABC", "abc", u"", "LOGICAL:False"},
      {"\xc3\xa1x", "_x", u"", "LOGICAL:True"}, {"mississippi", "%iss%ppi", u"", "LOGICAL:True"},
      {"mississippi", "%iss%ipi", u"", "LOGICAL:False"},
  };
  for (const R& r : rows) {
    SCOPED_TRACE(::testing::Message() << (r.text ? r.text : "NULL") << " LIKE " << r.pattern);
    // A null text is a typed varchar null rather than an untyped one.
    auto text = [&] { return r.text ? Str(r.text) : Null(B::Varchar); };
    EXPECT_EQ(Eval(Like(text(), Str(r.pattern), r.escape)), r.expected);
  }
  // A null pattern makes both LIKE and NOT LIKE unknown.
  EXPECT_EQ(Eval(Like(Str("abc"), Null(B::Varchar))), "LOGICAL:NULL");
  EXPECT_EQ(Eval(Like(Str("abc"), Str("x%"), u"", true)), "LOGICAL:True");
  EXPECT_EQ(Eval(Like(Str("abc"), Null(B::Varchar), u"", true)), "LOGICAL:NULL");
  // An integer is matched through its text form, so 123 matches '1%'.
  EXPECT_EQ(Eval(Like(Int(123), Str("1%"))), "LOGICAL:True");
  // One `_` consumes the single non-ASCII character before 'z'.
  EXPECT_EQ(Eval(Like(Wide(u"\u0151z"), Str("_z"))), "LOGICAL:True");
  // The pattern ends with the escape character and nothing follows it; the error is raised only
  // when the value is read.
  Expression trailing(Like(Str("ab"), Str("ab!"), u"!"));
  EXPECT_EQ(CodeOf([&] { trailing.GetValue(true); }), 20294);
  // A date matched against a boolean pattern raises a code different from the trailing escape.
  Expression not_text(Like(Date(2024, 1, 1), Bool(true)));
  EXPECT_EQ(CodeOf([&] { not_text.GetValue(true); }), 30120);
  // Matching is case-sensitive by default (the 'ABC' LIKE 'abc' row is False); this switch, set
  // after construction, makes 'ABC' match 'a%c'.
  auto ci = Like(Str("ABC"), Str("a%c"));
  ci->SetCaseInsensitive(true);
  EXPECT_EQ(Eval(std::move(ci)), "LOGICAL:True");
}

// Plain recursion over the definition of LIKE.
bool BruteLike(std::u32string_view t, std::u32string_view p) {
  // An empty pattern matches only an empty text.
  if (p.empty()) return t.empty();
  if (p[0] == U'%') {
    // The loop tries every split point, up to and including i == t.size(), so `%` can also match
    // an empty tail.
    for (size_t i = 0; i <= t.size(); ++i)
      if (BruteLike(t.substr(i), p.substr(1))) return true;
    return false;
  }
  // Any pattern character other than `%` needs one character of text.
  if (t.empty()) return false;
  // `_` matches any one character; any other character must match exactly. The recursion is
  // exponential, which is acceptable only for the short inputs used below.
  if (p[0] == U'_' || p[0] == t[0]) return BruteLike(t.substr(1), p.substr(1));
  return false;
}

TEST(ExpressionLike, AgreesWithBruteForceOnRandomPatterns) {
  // A fixed seed makes every case reproducible from the index printed on failure.
  std::mt19937 rng(12345);
  const char32_t alphabet[] = {U'a', U'b', U'%', U'_'};
  for (int i = 0; i < 20000; ++i) {
    std::u32string text, pattern;
    // Texts have 0 to 8 characters and patterns 0 to 7.
    const int tn = static_cast<int>(rng() % 9), pn = static_cast<int>(rng() % 8);
    // rng() % 2 picks only 'a' or 'b', so texts never contain wildcards; patterns draw from all
    // four characters.
    for (int k = 0; k < tn; ++k) text.push_back(alphabet[rng() % 2]);
    for (int k = 0; k < pn; ++k) pattern.push_back(alphabet[rng() % 4]);
    // ASSERT stops at the first disagreement with the reference, so one bad case is reported
    // instead of thousands.
    ASSERT_EQ(LikePattern(pattern, 0, false).Matches(text), BruteLike(text, pattern))
        << "text of " << tn << " pattern of " << pn << " case " << i;
  }
}

TEST(ExpressionLike, StepsStayLinearInPatternTimesText) {
  // A pattern that makes a backtracking matcher explode: fails only at the end.
  std::u32string text(20000, U'a');
  // The text holds no 'b', so the match can fail only at the last pattern character. A
  // backtracking matcher would try about n^8 ways to split 20000 characters among the eight `%`.
  std::u32string pattern = U"%a%a%a%a%a%a%a%a%b";
  EXPECT_FALSE(LikePattern(pattern, 0, false).Matches(text));
  // With a 'b' at the end, the same pattern must now succeed.
  text.back() = U'b';
  EXPECT_TRUE(LikePattern(pattern, 0, false).Matches(text));
}

// A subquery's rows held in memory; counts how often it was run.
class FakeRows : public SubqueryRows {
 public:
  // opened may be null, in which case opens are not counted; each row must hold at least `fields`
  // values.
  FakeRows(std::vector<std::vector<Variant>> rows, bool correlated, int32_t fields = 1,
           int* opened = nullptr)
      : rows_(std::move(rows)), correlated_(correlated), fields_(fields), opened_(opened) {}
  bool Correlated() const override { return correlated_; }
  int32_t FieldCount() const override { return fields_; }
  // Every field is reported as an integer, whatever the rows actually hold.
  AdvancedFieldType FieldType(int32_t) const override { return AdvancedFieldType::Integer; }
  int32_t FieldSize(int32_t) const override { return 0; }
  // Open moves the cursor back to before the first row, so each run reads all rows again, and it
  // counts the run.
  void Open() override {
    at_ = -1;
    if (opened_) ++*opened_;
  }
  // The pre-increment means the first call lands on row 0. Once past the end it keeps returning
  // false, while at_ keeps growing.
  bool Next() override { return ++at_ < static_cast<int>(rows_.size()); }
  // There is no bounds check: this is valid only after Next returned true and with f below the
  // row's size.
  const Variant& Value(int32_t f) const override {
    return rows_[static_cast<size_t>(at_)][static_cast<size_t>(f)];
  }

 private:
  std::vector<std::vector<Variant>> rows_;
  bool correlated_;
  int32_t fields_;
  int* opened_;
  int at_ = -1;
};

// A zero becomes a null of signed 32-bit type; any other value is stored as an integer.
Variant V(int x) {
  Variant v;
  if (x != 0) v.SetAsInteger(x);
  if (x == 0) v.Clear(B::SignedInt32);
  return v;
}

// A one-column subquery of the values (0 = NULL).
ExprNodePtr Sub(std::vector<int> values, bool one_row = false, bool correlated = false,
                int* opened = nullptr) {
  // Each value becomes a row with one field.
  std::vector<std::vector<Variant>> rows;
  for (int x : values) rows.push_back({V(x)});
  // When one_row is set, the subquery must yield exactly one row; ExistsInAndScalar shows that
  // zero or two rows raise.
  return std::make_unique<SubqueryNode>(
      std::make_unique<FakeRows>(std::move(rows), correlated, 1, opened), true, one_row);
}

ExprNodePtr Quant(D op, Quantifier q, ExprNodePtr left, ExprNodePtr sub) {
  // The left operand is child 0 and the subquery child 1; q selects ALL or ANY.
  return With(std::make_unique<ComparisonNode>(op, true, q), Kids(std::move(left), std::move(sub)));
}

// ALL over no rows is True, even when the left operand is NULL, and ANY over no rows is False.
// Otherwise ALL is False if any row fails, NULL if no row fails but one is null, and True if all
// pass; 5 > ALL (7, NULL) is False because 7 decides it.
TEST(ExpressionSubquery, QuantifiedComparisons) {
  using Q = Quantifier;
  struct R {
    const char* name;
    D op;
    Q q;
    int left;
    std::vector<int> rows;
    const char* expected;
  };
  const R rows[] = {
      {"5 > ALL (empty)", D::GT, Q::ALL, 5, {}, "LOGICAL:True"},
      {"5 > ANY (empty)", D::GT, Q::ANY, 5, {}, "LOGICAL:False"},
      {"NULL > ALL (empty)", D::GT, Q::ALL, 0, {}, "LOGICAL:True"},
      {"5 > ALL (1, 2)", D::GT, Q::ALL, 5, {1, 2}, "LOGICAL:True"},
      {"5 > ALL (1, 7)", D::GT, Q::ALL, 5, {1, 7}, "LOGICAL:False"},
      {"5 > ALL (1, NULL)", D::GT, Q::ALL, 5, {1, 0}, "LOGICAL:NULL"},
      {"5 > ALL (7, NULL)", D::GT, Q::ALL, 5, {7, 0}, "LOGICAL:False"},
      {"5 = ANY (1, 5)", D::EQ, Q::ANY, 5, {1, 5}, "LOGICAL:True"},
      {"5 = ANY (1, NULL)", D::EQ, Q::ANY, 5, {1, 0}, "LOGICAL:NULL"},
      {"5 = ANY (1, 2)", D::EQ, Q::ANY, 5, {1, 2}, "LOGICAL:False"},
      {"NULL = ANY (1)", D::EQ, Q::ANY, 0, {1}, "LOGICAL:NULL"},
  };
  for (const R& r : rows) {
    SCOPED_TRACE(r.name);
    // A left value of 0 stands for NULL.
    EXPECT_EQ(Eval(Quant(r.op, r.q, r.left ? Int(r.left) : Null(), Sub(r.rows))), r.expected);
  }
}

TEST(ExpressionSubquery, ExistsInAndScalar) {
  // EXISTS counts rows, not values, so a single row holding NULL makes it True.
  EXPECT_EQ(Eval(Op<BooleanNode>(D::EXISTS, Sub({}))), "LOGICAL:False");
  EXPECT_EQ(Eval(Op<BooleanNode>(D::EXISTS, Sub({0}))), "LOGICAL:True");
  EXPECT_EQ(Eval(Op<BooleanNode>(D::IN, Int(2), Sub({1, 2}))), "LOGICAL:True");
  EXPECT_EQ(Eval(Op<BooleanNode>(D::IN, Int(3), Sub({1, 0}))), "LOGICAL:NULL");
  EXPECT_EQ(Eval(Op<BooleanNode>(D::NOTIN, Int(3), Sub({1, 2}))), "LOGICAL:True");
  // NOT IN over no rows is True.
  EXPECT_EQ(Eval(Op<BooleanNode>(D::NOTIN, Int(3), Sub({}))), "LOGICAL:True");
  // A scalar subquery yields its one value; with no rows it yields an integer-typed NULL.
  EXPECT_EQ(Eval(Sub({4})), "INTEGER:4");
  EXPECT_EQ(Eval(Sub({})), "INTEGER:NULL");
  // With one_row set, no rows and two rows raise different codes.
  EXPECT_EQ(CodeOf([] { Eval(Sub({}, true)); }), 20249);
  EXPECT_EQ(CodeOf([] { Eval(Sub({1, 2}, true)); }), 20247);
  // A two-field row used as a scalar value raises an error.
  auto two_fields = std::make_unique<SubqueryNode>(
      std::make_unique<FakeRows>(std::vector<std::vector<Variant>>{{V(1), V(2)}}, false, 2),
      true, false);
  EXPECT_EQ(CodeOf([&] { Eval(std::move(two_fields)); }), 20246);
}

// The counter shows that a subquery not marked correlated is opened once and its result reused
// across evaluations, while a correlated one is reopened on every evaluation.
TEST(ExpressionSubquery, CorrelatedRunsEveryTimeOthersOnce) {
  int opened = 0;
  Expression once(Op<BooleanNode>(D::IN, Int(2), Sub({1, 2}, false, false, &opened)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(once.GetResult());
  EXPECT_EQ(opened, 1);
  // The counter is reset so the second expression's opens are counted on their own.
  opened = 0;
  Expression every(Op<BooleanNode>(D::IN, Int(2), Sub({1, 2}, false, true, &opened)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(every.GetResult());
  EXPECT_EQ(opened, 3);
}

TEST(ExpressionShape, MoveAndNodesToRootFlattensOneLevel) {
  // The root AND has three children: an AND of two, a comparison, and another AND of two.
  Expression e(Op<BooleanNode>(D::AND, Op<BooleanNode>(D::AND, Bool(true), Bool(true)),
                               Cmp(D::EQ, Int(1), Int(1)),
                               Op<BooleanNode>(D::AND, Bool(true), Bool(false))));
  // The two nested ANDs are dissolved into the root, giving 2 + 1 + 2 = 5 children; an AND nested
  // deeper than that would stay.
  e.MoveAndNodesToRoot();
  EXPECT_EQ(e.Root()->ChildCount(), 5u);
  // Flattening keeps the meaning: the lifted false still makes the whole AND false.
  EXPECT_FALSE(e.GetResult());
  Expression empty;
  EXPECT_TRUE(empty.IsEmpty());
  std::string table, field;
  // Asking for field information about an expression that is not a single field raises.
  EXPECT_EQ(CodeOf([&] { e.GetFieldInfo(&table, &field); }), 30198);
}

}  // namespace
}  // namespace vov::testing
