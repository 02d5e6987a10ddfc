// Evaluation of expression trees built node by node: every operator and function with its
// null arguments, edge values and errors.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "db/engine/date_time.h"
#include "db/platform/exception.h"
#include "tests/sql/support/expr_builders.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

using D = DataOperator;
using B = BaseFieldType;

struct Case {
  const char* name;
  std::function<ExprNodePtr()> build;
  const char* expected;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Eval(c.build()), c.expected);
  }
}

// Binary arithmetic node; Fn builds the same node type with a single argument.
ExprNodePtr Arith(D op, ExprNodePtr a, ExprNodePtr b) {
  return Op<ArithmeticNode>(op, std::move(a), std::move(b));
}
ExprNodePtr Fn(D op, ExprNodePtr a) { return Op<ArithmeticNode>(op, std::move(a)); }
// A SUB node with one child negates it.
ExprNodePtr Neg(ExprNodePtr a) { return Op<ArithmeticNode>(D::SUB, std::move(a)); }

// Each tree is nested by hand, so the grouping is exactly what the nesting says and nothing is
// parsed.
TEST(ExpressionArithmetic, OperatorsAndPrecedenceAsBuilt) {
  // Integer division truncates (7 / 2 = 3), while a float operand makes the result FLOAT. A null
  // operand keeps the INTEGER type but yields null. Integer addition wraps at 32 bits instead of
  // raising.
  RunCases({
      {"1 + 2 * 3", [] { return Arith(D::ADD, Int(1), Arith(D::MUL, Int(2), Int(3))); },
       "INTEGER:7"},
      {"-2 * 3", [] { return Arith(D::MUL, Neg(Int(2)), Int(3)); }, "INTEGER:-6"},
      {"7 / 2", [] { return Arith(D::DIV, Int(7), Int(2)); }, "INTEGER:3"},
      {"7.0 / 2", [] { return Arith(D::DIV, Dbl(7.0), Int(2)); }, "FLOAT:3.5"},
      {"10 - 3 - 2 is left-associative",
       [] { return Arith(D::SUB, Arith(D::SUB, Int(10), Int(3)), Int(2)); }, "INTEGER:5"},
      {"1 + NULL", [] { return Arith(D::ADD, Int(1), Null()); }, "INTEGER:NULL"},
      {"NULL - 1", [] { return Arith(D::SUB, Null(), Int(1)); }, "INTEGER:NULL"},
      {"2147483647 + 1 wraps", [] { return Arith(D::ADD, Int(2147483647), Int(1)); },
       "INTEGER:-2147483648"},
  });
}

TEST(ExpressionArithmetic, DivisionByZeroRaises) {
  Expression e(Arith(D::DIV, Int(1), Int(0)));
  // Division by zero raises instead of returning null.
  EXPECT_EQ(CodeOf([&] { e.GetValue(true); }), 30128);
}

TEST(ExpressionArithmetic, DateTimeSubtractionAndAddition) {
  // SYSDATE - 1 + 2 is SYSDATE + 1: subtraction goes through the value's own Sub.
  DateFunctionNode::SetClock([] {
    DateTime dt;
    EncodeDate(2024, 1, 31, &dt.date);
    EncodeTime(8, 0, 0, 0, &dt.time);
    return dt;
  });
  auto sysdate = [] { return Make<DateFunctionNode>(D::SYSDATE); };
  // Starting from 2024-01-31 08:00, subtracting 1 and adding 2 lands on 2024-02-01 08:00, the same
  // as adding 1.
  EXPECT_EQ(Eval(Arith(D::ADD, Arith(D::SUB, sysdate(), Int(1)), Int(2))),
            Eval(Arith(D::ADD, sysdate(), Int(1))));
  EXPECT_EQ(Eval(Arith(D::ADD, Arith(D::SUB, sysdate(), Int(1)), Int(2))),
            "DATETIME:2024-02-01 08:00:00");
  // Subtracting two dates gives a day count: February 2024 has 29 days.
  Expression diff(Arith(D::SUB, Date(2024, 3, 1), Date(2024, 2, 1)));
  EXPECT_EQ(diff.GetValue(true).AsVOVDate(), 29);
  // From 23:00 to 01:00 the next day the gap is two hours, stored as zero days plus 7,200,000 ms.
  Expression stamps(Arith(D::SUB, Stamp(2024, 1, 2, 1, 0, 0), Stamp(2024, 1, 1, 23, 0, 0)));
  const DateTime gap = stamps.GetValue(true).AsVOVDateTime();
  EXPECT_EQ(gap.date, 0);
  EXPECT_EQ(gap.time, 2 * 3600 * 1000);
  DateFunctionNode::SetClock(nullptr);
}

TEST(ExpressionNumericFunctions, ValuesNullsAndRanges) {
  // ABS is built with operator VOV. CEIL, FLOOR and one-argument ROUND return LARGEINT, so 5e9 is
  // kept whole, and a null argument keeps each function's result type.
  RunCases({
      {"ABS(-3)", [] { return Fn(D::VOV, Int(-3)); }, "INTEGER:3"},
      {"ABS(2.5)", [] { return Fn(D::VOV, Dbl(2.5)); }, "FLOAT:2.5"},
      {"ABS(NULL)", [] { return Fn(D::VOV, Null()); }, "INTEGER:NULL"},
      {"CEIL(1.2)", [] { return Fn(D::CEIL, Dbl(1.2)); }, "LARGEINT:2"},
      {"FLOOR(-1.2)", [] { return Fn(D::FLOOR, Dbl(-1.2)); }, "LARGEINT:-2"},
      {"CEIL(5e9) stays whole", [] { return Fn(D::CEIL, Dbl(5e9)); }, "LARGEINT:5000000000"},
      {"FLOOR(NULL)", [] { return Fn(D::FLOOR, Null()); }, "LARGEINT:NULL"},
      {"SIGN(-7)", [] { return Fn(D::SIGN, Int(-7)); }, "INTEGER:-1"},
      {"SIGN(0)", [] { return Fn(D::SIGN, Int(0)); }, "INTEGER:0"},
      {"SQR(-4)", [] { return Fn(D::SQR, Int(-4)); }, "INTEGER:16"},
      {"SQRT(6.25)", [] { return Fn(D::SQRT, Dbl(6.25)); }, "FLOAT:2.5"},
      {"EXP(0)", [] { return Fn(D::EXP, Int(0)); }, "FLOAT:1"},
      {"LOG(1)", [] { return Fn(D::LOG, Int(1)); }, "FLOAT:0"},
      {"COS(0)", [] { return Fn(D::COS, Int(0)); }, "FLOAT:1"},
      {"SIN(NULL)", [] { return Fn(D::SIN, Null()); }, "FLOAT:NULL"},
      {"POWER(2, 10)", [] { return Arith(D::POWER, Int(2), Int(10)); }, "FLOAT:1024"},
      {"POWER(2, NULL)", [] { return Arith(D::POWER, Int(2), Null()); }, "FLOAT:NULL"},
      {"ROUND(2.5)", [] { return Fn(D::ROUND, Dbl(2.5)); }, "LARGEINT:2"},
      {"ROUND(3.5)", [] { return Fn(D::ROUND, Dbl(3.5)); }, "LARGEINT:4"},
      {"ROUND(-2.5)", [] { return Fn(D::ROUND, Dbl(-2.5)); }, "LARGEINT:-2"},
      {"ROUND(1.2345, 2)", [] { return Arith(D::ROUND, Dbl(1.2345), Int(2)); }, "FLOAT:1.23"},
      {"ROUND(1250, -2)", [] { return Arith(D::ROUND, Int(1250), Int(-2)); }, "FLOAT:1200"},
      {"ROUND(NULL, 2)", [] { return Arith(D::ROUND, Null(), Int(2)); }, "FLOAT:NULL"},
  });
}

TEST(ExpressionNumericFunctions, OutOfRangeRaisesInsteadOfWrapping) {
  // Each value here lies outside the signed 64-bit range (9.3e18 is above about 9.22e18), so the
  // conversion raises rather than wrapping.
  for (D op : {D::CEIL, D::FLOOR, D::ROUND}) {
    SCOPED_TRACE(static_cast<int>(op));
    for (double x : {1e30, -1e30, 9.3e18}) {
      Expression e(Fn(op, Dbl(x)));
      EXPECT_EQ(CodeOf([&] { e.GetValue(true); }), 30192);
    }
  }
  // -9.2e18 lies inside the range and is exact in a double, so the exact integer comes back.
  Expression e(Fn(D::FLOOR, Dbl(-9.2e18)));
  EXPECT_EQ(e.GetValue(true).AsInt64(), -9200000000000000000LL);
}

TEST(ExpressionNumericFunctions, RoundModes) {
  struct R {
    double x;
    int32_t digits;
    RoundMode mode;
    double expected;
  };
  using M = RoundMode;
  // RndUp moves away from zero and RndDown toward it. RndPos and RndNeg move toward plus and minus
  // infinity. The Half modes differ only on ties; for example HalfPos sends -2.5 to -2 and HalfNeg
  // sends it to -3. Values already on the grid, such as 1.0, stay unchanged.
  const R cases[] = {
      {-1.5, 0, M::HalfUp, -2},    {1.5, 0, M::HalfUp, 2},      {2.5, 0, M::HalfUp, 3},
      {1.01, 1, M::RndUp, 1.1},    {-1.01, 1, M::RndUp, -1.1},  {1.09, 1, M::RndDown, 1.0},
      {-1.09, 1, M::RndDown, -1.0}, {1.01, 1, M::RndPos, 1.1},  {-1.09, 1, M::RndPos, -1.0},
      {1.09, 1, M::RndNeg, 1.0},   {-1.01, 1, M::RndNeg, -1.1}, {2.5, 0, M::HalfPos, 3},
      {-2.5, 0, M::HalfPos, -2},   {2.5, 0, M::HalfNeg, 2},     {-2.5, 0, M::HalfNeg, -3},
      {2.5, 0, M::HalfDown, 2},    {-2.5, 0, M::HalfDown, -2},  {2.5, 0, M::HalfEven, 2},
      {3.5, 0, M::HalfEven, 4},    {0.125, 2, M::HalfEven, 0.12}, {0.135, 2, M::HalfEven, 0.14},
      {1.0, 1, M::RndUp, 1.0},     {1.0, 1, M::RndDown, 1.0},   {155, -1, M::HalfUp, 160},
  };
  for (const R& r : cases) {
    SCOPED_TRACE(::testing::Message() << r.x << " " << r.digits << " " << static_cast<int>(r.mode));
    // Each case is checked both through RoundTo and through a ROUND node with a set mode, so the
    // two paths must agree.
    EXPECT_DOUBLE_EQ(RoundTo(r.x, r.digits, r.mode), r.expected);
    auto node = std::make_unique<ArithmeticNode>(D::ROUND);
    node->SetRoundMode(r.mode);
    node->AddChild(Dbl(r.x));
    node->AddChild(Int(r.digits));
    Expression e(std::move(node));
    EXPECT_DOUBLE_EQ(e.GetValue(true).AsDouble(), r.expected);
  }
  // Infinity and NaN pass through rounding unchanged.
  EXPECT_TRUE(std::isinf(RoundTo(INFINITY, 2, RoundMode::HalfUp)));
  EXPECT_TRUE(std::isnan(RoundTo(NAN, 2, RoundMode::HalfUp)));
}

TEST(ExpressionNumericFunctions, RandStaysBelowItsBound) {
  Expression e(Fn(D::RAND, Int(10)));
  // Repeated draws sample the range. An ASSERT stops at the first value outside [0, 10).
  for (int i = 0; i < 200; ++i) {
    const int32_t r = e.GetValue(true).AsInteger();
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
  }
}

ExprNodePtr S1(D op, ExprNodePtr a) { return Op<StringFunctionNode>(op, std::move(a)); }

TEST(ExpressionStringFunctions, ValuesAndNulls) {
  // CONCAT skips null parts and is null only when every part is null, and it turns numbers into
  // text. Case mapping covers non-ASCII letters, with results shown as UTF-8. TRIM of only blanks
  // gives null, and LENGTH counts characters, not bytes, returning 0 for null. POS is 1-based and
  // gives 0 when absent. SUBSTRING treats a start of 0 like 1 and gives null past the end or on
  // any null argument.
  RunCases({
      {"'a' || NULL || 'b'",
       [] { return Op<StringFunctionNode>(D::CONCAT, Str("a"), Null(B::Varchar), Str("b")); },
       "STRING:ab"},
      {"NULL || NULL", [] { return Op<StringFunctionNode>(D::CONCAT, Null(B::Varchar), Null()); },
       "STRING:NULL"},
      {"1 || 'x'", [] { return Op<StringFunctionNode>(D::CONCAT, Int(1), Str("x")); },
       "STRING:1x"},
      {"UPPER('aBc')", [] { return S1(D::UPPER, Str("aBc")); }, "STRING:ABC"},
      {"UPPER wide", [] { return S1(D::UPPER, Wide(u"\u00e9t\u00e9")); }, "WIDESTRING:\xc3\x89T\xc3\x89"},
      {"LOWER('ÁB')", [] { return S1(D::LOWER, Str("\xc3\x81" "B")); }, "STRING:\xc3\xa1" "b"},
      {"UPPER(NULL)", [] { return S1(D::UPPER, Null(B::Varchar)); }, "STRING:NULL"},
      {"UPPER(12)", [] { return S1(D::UPPER, Int(12)); }, "STRING:12"},
      {"TRIM", [] { return S1(D::TRIM, Str(" \t x y \n")); }, "STRING:x y"},
      {"LTRIM", [] { return S1(D::LTRIM, Str("  x ")); }, "STRING:x "},
      {"RTRIM", [] { return S1(D::RTRIM, Str("  x ")); }, "STRING:  x"},
      {"TRIM of blanks is null", [] { return S1(D::TRIM, Str("   ")); }, "STRING:NULL"},
      {"LENGTH('abc')", [] { return S1(D::LENGTH, Str("abc")); }, "INTEGER:3"},
      {"LENGTH counts characters", [] { return S1(D::LENGTH, Str("\xc3\xa1\xc3\xa9")); },
       "INTEGER:2"},
      {"LENGTH(NULL)", [] { return S1(D::LENGTH, Null(B::Varchar)); }, "INTEGER:0"},
      {"POS('c' IN 'abc')", [] { return Op<StringFunctionNode>(D::POS, Str("c"), Str("abc")); },
       "INTEGER:3"},
      {"POS absent", [] { return Op<StringFunctionNode>(D::POS, Str("z"), Str("abc")); },
       "INTEGER:0"},
      {"SUBSTRING FROM 2 FOR 3",
       [] { return Op<StringFunctionNode>(D::SUBSTRING, Str("abcdef"), Int(2), Int(3)); },
       "STRING:bcd"},
      {"SUBSTRING FROM 4",
       [] { return Op<StringFunctionNode>(D::SUBSTRING, Str("abcdef"), Int(4)); }, "STRING:def"},
      {"SUBSTRING FROM 0 FOR 2",
       [] { return Op<StringFunctionNode>(D::SUBSTRING, Str("abcdef"), Int(0), Int(2)); },
       "STRING:ab"},
      {"SUBSTRING past the end",
       [] { return Op<StringFunctionNode>(D::SUBSTRING, Str("abc"), Int(9), Int(2)); },
       "STRING:NULL"},
      {"SUBSTRING(NULL)",
       [] { return Op<StringFunctionNode>(D::SUBSTRING, Null(B::Varchar), Int(1)); },
       "STRING:NULL"},
      {"SUBSTRING FOR NULL",
       [] { return Op<StringFunctionNode>(D::SUBSTRING, Str("abc"), Int(1), Null()); },
       "STRING:NULL"},
  });
}

TEST(ExpressionDateFunctions, FormatsExtractAndClock) {
  DateFunctionNode::SetClock([] {
    DateTime dt;
    EncodeDate(2024, 3, 5, &dt.date);
    EncodeTime(13, 4, 5, 0, &dt.time);
    return dt;
  });
  // Attaches a format to a TODATE node. The result type follows the format: date-only gives DATE,
  // time-only gives TIME and both give DATETIME.
  auto todate = [](ExprNodePtr a, const char* f) {
    auto n = std::make_unique<DateFunctionNode>(D::TODATE);
    n->SetFormat(f);
    n->AddChild(std::move(a));
    return ExprNodePtr(std::move(n));
  };
  auto tostring = [](ExprNodePtr a, const char* f) {
    auto n = std::make_unique<DateFunctionNode>(D::TOSTRING);
    n->SetFormat(f);
    n->AddChild(std::move(a));
    return ExprNodePtr(std::move(n));
  };
  auto extract = [](DateTimeExtractField f, ExprNodePtr a) {
    auto n = std::make_unique<DateFunctionNode>(D::EXTRACT);
    n->SetExtractField(f);
    n->AddChild(std::move(a));
    return ExprNodePtr(std::move(n));
  };
  using X = DateTimeExtractField;
  // The clock injected above supplies SYSDATE, CURRENT_DATE and CURRENT_TIME alike.
  EXPECT_EQ(Eval(Make<DateFunctionNode>(D::SYSDATE)), "DATETIME:2024-03-05 13:04:05");
  EXPECT_EQ(Eval(Make<DateFunctionNode>(D::CURRENT_DATE)), "DATE:2024-03-05");
  EXPECT_EQ(Eval(Make<DateFunctionNode>(D::CURRENT_TIME)), "TIME:13:04:05");
  EXPECT_EQ(Eval(todate(Str("05.03.29"), "DD.MM.YY")), "DATE:2029-03-05");
  EXPECT_EQ(Eval(todate(Str("05.03.30"), "DD.MM.YY")), "DATE:1930-03-05");
  EXPECT_EQ(Eval(todate(Str("08:30"), "HH24:NN")), "TIME:08:30:00");
  EXPECT_EQ(Eval(todate(Str("2024-03-05 08:30"), "YYYY-MM-DD HH24:NN")),
            "DATETIME:2024-03-05 08:30:00");
  EXPECT_EQ(Eval(todate(Null(B::Varchar), "YYYY")), "DATE:NULL");
  EXPECT_EQ(Eval(tostring(Date(2024, 3, 5), "YYYY-MM-DD")), "STRING:2024-03-05");
  EXPECT_EQ(Eval(tostring(Null(B::Date), "YYYY")), "STRING:NULL");
  // EXTRACT returns WORD values and stays null on null input.
  EXPECT_EQ(Eval(extract(X::Year, Date(2024, 3, 5))), "WORD:2024");
  EXPECT_EQ(Eval(extract(X::Month, Date(2024, 3, 5))), "WORD:3");
  EXPECT_EQ(Eval(extract(X::Day, Stamp(2024, 3, 5, 1, 2, 3))), "WORD:5");
  EXPECT_EQ(Eval(extract(X::Hour, Stamp(2024, 3, 5, 1, 2, 3))), "WORD:1");
  EXPECT_EQ(Eval(extract(X::Minute, Stamp(2024, 3, 5, 1, 2, 3))), "WORD:2");
  EXPECT_EQ(Eval(extract(X::Second, Stamp(2024, 3, 5, 1, 2, 3))), "WORD:3");
  EXPECT_EQ(Eval(extract(X::Second, Null(B::DateTime))), "WORD:NULL");
  DateFunctionNode::SetClock(nullptr);
}

TEST(ExpressionCast, ConvertsCutsAndRefusesTypes) {
  auto cast = [](AdvancedFieldType t, ExprNodePtr a, ExprNodePtr size = nullptr) {
    auto n = std::make_unique<CastNode>(t);
    n->AddChild(std::move(a));
    if (size) n->AddChild(std::move(size));
    return ExprNodePtr(std::move(n));
  };
  using A = AdvancedFieldType;
  EXPECT_EQ(Eval(cast(A::Integer, Str("12"))), "INTEGER:12");
  // A size argument cuts by characters: two 2-byte characters survive as four bytes.
  EXPECT_EQ(Eval(cast(A::String, Str("abcdef"), Int(3))), "STRING:abc");
  EXPECT_EQ(Eval(cast(A::String, Str("\xc3\xa1\xc3\xa9x"), Int(2))), "STRING:\xc3\xa1\xc3\xa9");
  EXPECT_EQ(Eval(cast(A::Double, Null())), "FLOAT:NULL");
  EXPECT_EQ(Eval(cast(A::Date, Str("2024-02-29"))), "DATE:2024-02-29");
  Expression bad(cast(A::Integer, Str("x1")));
  EXPECT_EQ(CodeOf([&] { bad.GetValue(true); }), 30051);
  // These target types are refused when the node is constructed, before any value is seen.
  for (A t : {A::Bytes, A::VarBytes, A::Blob, A::Graphic, A::Guid, A::Unknown})
    EXPECT_EQ(CodeOf([&] { CastNode n(t); }), 30077);
  Expression size(cast(A::String, Int(5)));
  // Without a size, the string size comes from the source type, giving 11 for an integer here.
  EXPECT_EQ(size.GetDataSize(), 11);
}

TEST(ExpressionCase, SimpleSearchedAndCoalesce) {
  {
    auto n = std::make_unique<CaseNode>(CaseNode::Kind::Simple);
    // 'a' matches 'A' here, so the simple CASE comparison ignores case.
    n->SetInput(Str("a"));
    n->AddWhen(Str("A"), Int(1));
    EXPECT_EQ(Eval(std::move(n)), "INTEGER:1");
  }
  {
    // A null condition is not true: the next one decides.
    auto n = std::make_unique<CaseNode>(CaseNode::Kind::Searched);
    n->AddWhen(Cmp(D::EQ, Null(), Int(1)), Int(1));
    n->AddWhen(Cmp(D::EQ, Int(2), Int(2)), Int(2));
    EXPECT_EQ(Eval(std::move(n)), "INTEGER:2");
  }
  {
    auto n = std::make_unique<CaseNode>(CaseNode::Kind::Searched);
    n->AddWhen(Null(B::Logical), Int(1));
    n->SetElse(Int(9));
    EXPECT_EQ(Eval(std::move(n)), "INTEGER:9");
  }
  {
    auto n = std::make_unique<CaseNode>(CaseNode::Kind::Simple);
    n->SetInput(Int(5));
    n->AddWhen(Int(1), Str("one"));
    // No branch matches and there is no ELSE, so the result is null typed like the THEN value.
    EXPECT_EQ(Eval(std::move(n)), "STRING:NULL");
  }
  {
    // COALESCE returns the first argument that is not null.
    auto n = std::make_unique<CaseNode>(CaseNode::Kind::Coalesce);
    n->AddCoalesce(Null());
    n->AddCoalesce(Null());
    n->AddCoalesce(Int(3));
    EXPECT_EQ(Eval(std::move(n)), "INTEGER:3");
  }
  {
    auto n = std::make_unique<CaseNode>(CaseNode::Kind::Coalesce);
    n->AddCoalesce(Null(B::Varchar));
    EXPECT_EQ(Eval(std::move(n)), "STRING:NULL");
  }
}

// Feeds a list of values to an aggregate one row at a time.
std::string Aggregate(D op, bool distinct, std::vector<ExprNodePtr> values) {
  // Builds an aggregate over the values, calls Init, then calls Accumulate once per value. Init
  // must come first.
  auto agg = std::make_unique<AggregatedNode>(op, distinct);
  AggregatedNode* raw = agg.get();
  // The argument is a CASE over a row counter, so each Accumulate sees the next value.
  struct Feed : ExprNode {
    std::vector<ExprNodePtr> values;
    size_t at = 0;
    const Variant& GetDataValue() override { return values[at]->GetDataValue(); }
    AdvancedFieldType GetDataType() const override { return values[0]->GetDataType(); }
  };
  auto feed = std::make_unique<Feed>();
  Feed* f = feed.get();
  f->values = std::move(values);
  // COUNTALL takes no argument, yet the loop still runs once per value, so every row is counted,
  // nulls included. The feed stays owned here in that case, so f stays valid.
  if (op != D::COUNTALL) agg->AddChild(std::move(feed));
  Expression e(std::move(agg));
  e.Init();
  for (f->at = 0; f->at < f->values.size(); ++f->at) e.Accumulate();
  (void)raw;
  return Show(e.GetValue(true));
}

TEST(ExpressionAggregates, ValuesDistinctAndNulls) {
  // COUNT skips nulls, and DISTINCT drops repeats.
  EXPECT_EQ(Aggregate(D::COUNT, true, Kids(Int(1), Int(1), Int(2))), "INTEGER:2");
  EXPECT_EQ(Aggregate(D::COUNT, false, Kids(Int(1), Int(1), Null())), "INTEGER:2");
  EXPECT_EQ(Aggregate(D::COUNTALL, false, Kids(Int(1), Null(), Null())), "INTEGER:3");
  // SUM widens to LARGEINT, so two 32-bit maxima add to 4294967294 without wrapping. Overflow past
  // 64 bits raises instead.
  EXPECT_EQ(Aggregate(D::SUM, false, Kids(Int(2147483647), Int(2147483647))),
            "LARGEINT:4294967294");
  EXPECT_EQ(Aggregate(D::SUM, true, Kids(Int(5), Int(5), Int(1))), "LARGEINT:6");
  EXPECT_EQ(Aggregate(D::SUM, false, Kids(Null(), Null())), "LARGEINT:NULL");
  EXPECT_EQ(Aggregate(D::SUM, false, Kids(Dbl(0.5), Dbl(0.25))), "FLOAT:0.75");
  // AVG ignores nulls in both sum and count: (1 + 2) / 2 = 1.5. With DISTINCT, 1, 1, 4 gives (1 +
  // 4) / 2 = 2.5.
  EXPECT_EQ(Aggregate(D::AVG, false, Kids(Int(1), Int(2), Null())), "FLOAT:1.5");
  EXPECT_EQ(Aggregate(D::AVG, true, Kids(Int(1), Int(1), Int(4))), "FLOAT:2.5");
  EXPECT_EQ(Aggregate(D::AVG, false, Kids(Null())), "FLOAT:NULL");
  EXPECT_EQ(Aggregate(D::MIN, false, Kids(Null(), Int(4), Int(-2))), "INTEGER:-2");
  // "C" beats "b", so string comparison ignores case.
  EXPECT_EQ(Aggregate(D::MAX, false, Kids(Str("b"), Str("C"), Null(B::Varchar))), "STRING:C");
  EXPECT_EQ(Aggregate(D::MAX, false, Kids(Null(), Null())), "INTEGER:NULL");
  EXPECT_EQ(CodeOf([] { Aggregate(D::SUM, false, Kids(Str("x"))); }), 30132);
  EXPECT_EQ(CodeOf([] { Aggregate(D::AVG, false, Kids(Str("x"))); }), 30133);
  EXPECT_EQ(CodeOf([] { Aggregate(D::SUM, false, Kids(Big(INT64_MAX), Int(1))); }), 30192);
}

TEST(ExpressionAggregates, CountAllTakesAGivenRowCount) {
  Expression e(Make<AggregatedNode>(D::COUNTALL, false));
  EXPECT_TRUE(e.IsAggregated());
  EXPECT_TRUE(e.IsAggregatedCountAll());
  e.Init();
  // The given count is 41, and the single Accumulate adds one, giving 42.
  e.SetCountAll(41);
  e.Accumulate();
  EXPECT_EQ(e.GetValue(true).AsInteger(), 42);
}

TEST(ExpressionSystemFunctions, RowNumLastAutoincAndMimeToBin) {
  // A default SystemNode counts evaluations: each GetValue returns the next row number.
  Expression rownum(Make<SystemNode>());
  EXPECT_EQ(rownum.GetValue(true).AsInteger(), 1);
  EXPECT_EQ(rownum.GetValue(true).AsInteger(), 2);
  int64_t last = 7;
  Expression autoinc(
      std::make_unique<SystemNode>(AdvancedFieldType::AutoIncLargeint, [&] { return last; }));
  EXPECT_EQ(autoinc.GetValue(true).AsInt64(), 7);
  last = 8;
  EXPECT_EQ(autoinc.GetValue(true).AsInt64(), 8);
  EXPECT_EQ(autoinc.GetDataType(), AdvancedFieldType::AutoIncLargeint);
  // The base64 text is decoded into bytes and shown as the string they spell.
  EXPECT_EQ(Eval(With(Make<BlobNode>(), Kids(Str("aGVsbG8=")))), "STRING:hello");
  EXPECT_EQ(Eval(With(Make<BlobNode>(), Kids(Null(B::Varchar)))), "STRING:NULL");
}

TEST(ExpressionTypes, ResultTypesAndSizes) {
  using A = AdvancedFieldType;
  // Mixing integer and float gives Double. ROUND without digits gives Largeint, and with digits
  // gives Double.
  EXPECT_EQ(Expression(Arith(D::ADD, Int(1), Dbl(2))).GetDataType(), A::Double);
  EXPECT_EQ(Expression(Fn(D::ROUND, Dbl(1))).GetDataType(), A::Largeint);
  EXPECT_EQ(Expression(Arith(D::ROUND, Dbl(1), Int(1))).GetDataType(), A::Double);
  EXPECT_EQ(Expression(S1(D::LENGTH, Str("x"))).GetDataType(), A::Integer);
  Expression concat(Op<StringFunctionNode>(D::CONCAT, Str("ab"), Str("cde")));
  EXPECT_EQ(concat.GetDataType(), A::String);
  // The CONCAT size is the sum of its parts' sizes: 2 + 3 = 5.
  EXPECT_EQ(concat.GetDataSize(), 5);
  // String plus Date passes the type check, while Boolean plus Date raises.
  EXPECT_EQ(CodeOf([] { Expression(Arith(D::ADD, Str("a"), Date(2024, 1, 1))).GetDataType(); }),
            0);
  EXPECT_EQ(CodeOf([] { Expression(Arith(D::ADD, Bool(true), Date(2024, 1, 1))).GetDataType(); }),
            30283);
  // An Expression without a tree raises when its result is asked for.
  EXPECT_EQ(CodeOf([] { Expression().GetResult(); }), 30110);
}

}  // namespace
}  // namespace vov::testing
