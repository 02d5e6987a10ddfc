#include "db/engine/variant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/engine/meta_io.h"
#include "db/streams/stream.h"
#include "tests/engine/test_util.h"

namespace vov {
namespace {

using B = BaseFieldType;
using R = CompareResult;
using vov::testing::ErrorCode;

Variant Int(int32_t v) { Variant x; x.SetAsInteger(v); return x; }
Variant Str(const std::string& s) { Variant x; x.SetAsAnsiString(s); return x; }
Variant Dbl(double v) { Variant x; x.SetAsDouble(v); return x; }
Variant DateTimeOf(int32_t d, int32_t t) { Variant x; x.SetAsVOVDateTime({d, t}); return x; }

TEST(VariantTest, NullsAndTypedAccess) {
  Variant v(B::SignedInt32);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsAnsiString(), "");
  EXPECT_EQ(ErrorCode([&] { v.AsInteger(); }), 30016);
  v.SetAsAnsiString("");
  EXPECT_TRUE(v.IsNull());  // an empty text is NULL
  EXPECT_EQ(v.DataType(), B::SignedInt32);

  Variant untyped;
  untyped.SetAsWord(7);
  EXPECT_EQ(untyped.DataType(), B::UnsignedInt16);  // takes the setter's type
  Variant typed(B::Varchar);
  typed.SetAsInteger(42);
  EXPECT_EQ(typed.DataType(), B::Varchar);  // keeps its type and converts
  EXPECT_EQ(typed.AsAnsiString(), "42");
  EXPECT_EQ(typed.AsInt64(), 42);
  EXPECT_EQ(typed.StrLen(), 2);
  EXPECT_EQ(Str("\xC3\xA1").StrLen(), 2);  // bytes of 8-bit text

  Variant d = Dbl(1.25);
  EXPECT_EQ(d.AsVOVDateTime(), (DateTime{1, 21600000}));
  Variant when;
  when.SetAsTDateTime(1.25);
  EXPECT_EQ(when.AsVOVDateTime(), (DateTime{693595, 21600000}));
  EXPECT_DOUBLE_EQ(when.AsTDateTime(), 1.25);
  EXPECT_EQ(when.AsAnsiString(), "1899-12-31 06:00:00");
}

TEST(VariantTest, CastAndTypeChange) {
  Variant v = Str("abc");
  EXPECT_EQ(ErrorCode([&] { v.Cast(B::SignedInt32); }), 30051);
  EXPECT_EQ(v.DataType(), B::Varchar);  // a failed cast leaves the value as it was
  EXPECT_EQ(v.AsAnsiString(), "abc");
  v.SetDataType(B::SignedInt32);  // a failed type change leaves NULL of the new type
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), B::SignedInt32);

  Variant clob;
  const char bytes[] = {'x', 'y'};
  clob.SetData(bytes, 2, B::Clob, true);
  clob.Cast(B::Varchar);
  EXPECT_EQ(clob.DataSize(), 3);
  EXPECT_EQ(clob.AsAnsiString(), "xy");

  Variant linked;
  linked.Assign(clob, false);
  EXPECT_TRUE(linked.IsDataLinked());
  EXPECT_EQ(linked.pData(), clob.pData());
  Variant copy(linked);
  EXPECT_FALSE(copy.IsDataLinked());

  char buffer[8] = {};
  EXPECT_TRUE(clob.CopyDataToAddress(buffer, 8));
  EXPECT_STREQ(buffer, "xy");
  EXPECT_EQ(ErrorCode([&] { clob.CopyDataToAddress(buffer, 2); }), 20056);
  EXPECT_FALSE(Variant(B::Varchar).CopyDataToAddress(buffer, -1));

  Variant wide;
  wide.SetAsWideString(u"\u00e1rv\u00edz");
  wide.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(wide.DataType(), B::Varchar);
  EXPECT_EQ(wide.AsAnsiString(), "\xC3\xA1rv\xC3\xADz");
  Variant lone;
  lone.SetAsWideString(std::u16string(1, char16_t(0xD800)));
  lone.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(lone.DataType(), B::WideVarchar);  // an unpaired surrogate has no 8-bit form
}

TEST(VariantTest, Arithmetic) {
  Variant s = Str("abc");
  s.Add(Variant(B::Varchar));
  EXPECT_EQ(s.AsAnsiString(), "abc");  // text joined with NULL is the text
  Variant n(B::Varchar);
  n.Add(Str("x"));
  EXPECT_EQ(n.AsAnsiString(), "x");
  Variant one = Int(1);
  one.Add(Variant(B::SignedInt32));
  EXPECT_TRUE(one.IsNull());
  Variant cat = Str("ab");
  cat.Add(Int(12));
  EXPECT_EQ(cat.AsAnsiString(), "ab12");

  Variant wrap = Int(2147483647);
  wrap.Add(Int(1));
  EXPECT_EQ(wrap.AsInteger(), -2147483647 - 1);  // integers wrap in their width
  Variant div = Int(7);
  div.Division(Int(2));
  EXPECT_EQ(div.AsInteger(), 3);
  Variant neg = Int(-7);
  neg.Division(Int(2));
  EXPECT_EQ(neg.AsInteger(), -3);
  Variant zero = Int(1);
  EXPECT_EQ(ErrorCode([&] { zero.Division(Int(0)); }), 30128);
  Variant fzero = Dbl(1);
  EXPECT_EQ(ErrorCode([&] { fzero.Division(Dbl(0)); }), 30128);
  Variant big = Dbl(1e308);
  EXPECT_EQ(ErrorCode([&] { big.Mul(Dbl(10)); }), 30192);  // no infinity enters a value
  Variant mixed = Int(3);
  mixed.Mul(Dbl(0.5));
  EXPECT_EQ(mixed.DataType(), B::Double);
  EXPECT_DOUBLE_EQ(mixed.AsDouble(), 1.5);

  // 2024-01-01 23:00 plus two hours carries into the next day.
  Variant t = DateTimeOf(738886, 23 * 3600000);
  t.Add(DateTimeOf(0, 2 * 3600000));
  EXPECT_EQ(t.AsVOVDateTime(), (DateTime{738887, 3600000}));
  t.Sub(DateTimeOf(0, 2 * 3600000));
  EXPECT_EQ(t.AsVOVDateTime(), (DateTime{738886, 23 * 3600000}));
  Variant early = DateTimeOf(738886, 3600000);
  early.Sub(DateTimeOf(0, 2 * 3600000));
  EXPECT_EQ(early.AsVOVDateTime(), (DateTime{738885, 23 * 3600000}));

  Variant logical;
  logical.SetAsBoolean(false);
  Variant yes;
  yes.SetAsBoolean(true);
  logical.Mul(yes);
  EXPECT_TRUE(logical.AsBoolean());  // OR for every operator

  Variant blob;
  blob.SetData("ab", 2, B::Blob, true);
  EXPECT_EQ(ErrorCode([&] { blob.Add(Int(1)); }), 30124);
  Variant text = Str("a");
  EXPECT_EQ(ErrorCode([&] { text.Sub(Str("b")); }), 30125);
  EXPECT_EQ(ErrorCode([&] { text.Mul(Str("b")); }), 30126);
  EXPECT_EQ(ErrorCode([&] { text.Division(Str("b")); }), 30127);
}

TEST(VariantTest, InvertValue) {
  struct Case {
    Variant value;
    B result_type;
    std::string text;
  };
  Variant b8;
  b8.SetAsByte(200);
  Variant w16;
  w16.SetAsWord(60000);
  Variant c32;
  c32.SetAsCardinal(4000000000u);
  Variant logical;
  logical.SetAsBoolean(true);
  Variant date;
  date.SetAsVOVDate(5);
  const Case cases[] = {
      {Int(5), B::SignedInt32, "-5"},
      {Dbl(1.5), B::Double, "-1.5"},
      {b8, B::SignedInt16, "-200"},       // unsigned values widen: no wrap
      {w16, B::SignedInt32, "-60000"},
      {c32, B::SignedInt64, "-4000000000"},
      {logical, B::Logical, "False"},
      {date, B::Date, "-5"},
  };
  for (const Case& c : cases) {
    Variant v(c.value);
    v.InvertValue();
    EXPECT_EQ(v.DataType(), c.result_type) << c.text;
    const std::string text = v.DataType() == B::Date ? std::to_string(v.AsVOVDate()) : v.AsAnsiString();
    EXPECT_EQ(text, c.text);
  }
  Variant min = Int(INT32_MIN);
  EXPECT_EQ(ErrorCode([&] { min.InvertValue(); }), 30192);
  Variant text = Str("x");
  EXPECT_EQ(ErrorCode([&] { text.InvertValue(); }), 30123);
  Variant null_int(B::SignedInt32);
  null_int.InvertValue();
  EXPECT_TRUE(null_int.IsNull());
}

TEST(VariantTest, CompareWithNullLogic) {
  Variant m5;
  m5.SetAsShortint(-5);
  Variant ten;
  ten.SetAsWord(10);
  EXPECT_EQ(m5.Compare(ten, false, false, false), R::Lower);
  EXPECT_EQ(ten.Compare(m5, false, false, false), R::Greater);
  Variant null_int(B::SignedInt32);
  EXPECT_EQ(null_int.Compare(ten, true, false, false), R::LeftNull);
  EXPECT_EQ(null_int.Compare(ten, false, false, false), R::Lower);
  EXPECT_EQ(null_int.Compare(null_int, false, false, false), R::Equal);
  EXPECT_EQ(Str("abc").Compare(Str("ABC"), false, true, false), R::Equal);
  EXPECT_EQ(Str("abcdef").Compare(Str("abc"), false, false, true), R::Equal);  // partial key
  EXPECT_EQ(Str("abcdef").Compare(Str("abc"), false, false, false), R::Greater);
  Variant b1, b2;
  b1.SetData("\x01\x00\x02", 3, B::Bytes, true);
  b2.SetData("\x01\x00\x03", 3, B::Bytes, true);
  EXPECT_EQ(b1.Compare(b2, false, false, false), R::Lower);
  Variant c1;
  c1.SetData("abc", 3, B::Clob, true);
  EXPECT_EQ(c1.Compare(Str("abc"), false, false, false), R::Equal);
}

TEST(VariantTest, RawTextWithoutTerminatorStaysInItsBytes) {
  // Exactly three bytes on the heap: any read beyond them is caught by the sanitizer.
  std::vector<uint8_t> raw = {'a', 'b', 'c'};
  Variant v;
  v.SetData(raw.data(), 3, B::Varchar, false);
  EXPECT_EQ(v.Compare(Str("abc"), false, false, false), R::Equal);
  EXPECT_EQ(Str("abd").Compare(v, false, false, false), R::Greater);
  EXPECT_EQ(v.AsAnsiString(), "abc");
  std::vector<uint8_t> odd = {'a', 0, 'b'};  // a wide text of one and a half units
  Variant w;
  w.SetData(odd.data(), 3, B::WideVarchar, false);
  EXPECT_EQ(w.AsAnsiString(), "a");  // the half unit is dropped
  EXPECT_EQ(ErrorCode([] { Variant e; e.SetData(nullptr, 0, B::Varchar, true); e.Cast(B::SignedInt32); }), 0);
}

// A text taken from a record slot keeps zero bytes after its terminator, and raw bytes set by a
// caller may have no terminator at all: a concatenation must still hold exactly the joined text.
// Text from a fixed-size slot: up to the first terminator of the type's width, or the whole
// slot when there is none; the value keeps a terminator of its own. A value refilled again and
// again holds only its newest text.
TEST(VariantTest, TextFromSlotBytes) {
  struct Case {
    B type;
    std::vector<uint8_t> slot;
    int32_t size;  // of the value's data form; 0 = null
    std::string narrow;
  };
  const std::vector<Case> cases = {
      {B::Varchar, {'a', 'b', 0, 'c'}, 3, "ab"},
      {B::Varchar, {'a', 'b', 'c'}, 4, "abc"},
      {B::Varchar, {0, 'x'}, 0, ""},
      {B::Char, {'q', 0}, 2, "q"},
      {B::WideVarchar, {'h', 0, 'i', 0, 0, 0, 'z', 0}, 6, "hi"},
      {B::WideVarchar, {'h', 0, 'i', 0}, 6, "hi"},
      {B::WideVarchar, {'h', 0, 'i'}, 4, "h"},  // half a unit is no unit
      {B::WideVarchar, {0, 0, 'i', 0}, 0, ""},
  };
  Variant v;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& k : cases) {
      v.SetText(k.type, k.slot.data(), static_cast<int32_t>(k.slot.size()));
      const std::string what = k.narrow + " of type " + std::to_string(static_cast<int>(k.type));
      EXPECT_EQ(v.DataType(), k.type) << what;
      EXPECT_EQ(v.IsNull(), k.size == 0) << what;
      EXPECT_EQ(v.DataSize(), k.size) << what;
      EXPECT_EQ(v.AsAnsiString(), k.narrow) << what;
      if (k.size > 0) {
        EXPECT_EQ(v.pData()[k.size - 1], 0) << what;
      }
    }
  }
  // Refilled from shorter and longer texts, and from a copy of itself.
  Variant r;
  for (const std::string text : {"a long piece of text", "ab", "", "abcdefgh"}) {
    r.SetAsAnsiString(text);
    EXPECT_EQ(r.AsAnsiString(), text);
    EXPECT_EQ(r.DataSize(), text.empty() ? 0 : static_cast<int32_t>(text.size() + 1));
    Variant linked;
    linked.Assign(r, false);
    r.Assign(linked, true);  // the bytes it copies are its own
    EXPECT_EQ(r.AsAnsiString(), text);
  }
}

TEST(VariantTest, ConcatenationUsesOnlyTheTextOfSlotBytes) {
  struct Case {
    std::vector<uint8_t> right;
    B type;
  };
  const Case cases[] = {
      {{'a', 'b', 0, 0, 0}, B::Varchar},       // a zero-filled slot
      {{'a', 'b'}, B::Varchar},                // no terminator
      {{'a', 'b', 0, 'z', 0}, B::Char},        // garbage after the terminator
      {{'a', 0, 'b', 0, 0, 0, 0, 0}, B::WideVarchar},
      {{'a', 0, 'b', 0}, B::WideChar},
  };
  for (const Case& c : cases) {
    Variant left;
    if (IsWideStringBaseType(c.type)) left.SetAsWideString(u"x"); else left.SetAsAnsiString("x");
    left.Cast(c.type);
    Variant right;
    right.SetData(c.right.data(), static_cast<int32_t>(c.right.size()), c.type, true);
    left.Add(right);
    EXPECT_EQ(left.AsAnsiString(), "xab") << BaseFieldTypeName(c.type);
    EXPECT_EQ(left.StrLen(), 3) << BaseFieldTypeName(c.type);
    const int32_t unit = IsWideStringBaseType(c.type) ? 2 : 1;
    EXPECT_EQ(left.DataSize(), 4 * unit) << BaseFieldTypeName(c.type);
    ASSERT_EQ(left.DataSize() % unit, 0);
    // The data form ends in its terminator.
    for (int32_t k = 1; k <= unit; ++k) EXPECT_EQ(left.pData()[left.DataSize() - k], 0);
  }
}

TEST(VariantTest, StoredFormRoundTripsAndRejectsDamage) {
  Variant values[] = {Int(-3), Str("N"), Variant(B::Date), Dbl(2.5), DateTimeOf(738950, 1)};
  MemoryStream stream;
  MetaWriter writer(stream);
  for (const Variant& v : values) v.SaveToStream(writer, 1);
  const uint8_t* m = stream.Memory();
  // INTEGER -3: type 7, not null, size 4, value.
  const uint8_t expect_int[] = {7, 0, 4, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(m, m + 10), std::vector<uint8_t>(std::begin(expect_int), std::end(expect_int)));
  // STRING "N": type 3, size 2, 'N', 0; then a NULL date: type 15, flag 255.
  const uint8_t expect_rest[] = {3, 0, 2, 0, 0, 0, 'N', 0, 15, 255};
  EXPECT_EQ(std::vector<uint8_t>(m + 10, m + 20), std::vector<uint8_t>(std::begin(expect_rest), std::end(expect_rest)));
  stream.SetPosition(0);
  MetaReader reader(stream);
  for (const Variant& v : values) {
    Variant back;
    back.LoadFromStream(reader, 1);
    EXPECT_EQ(back.DataType(), v.DataType());
    EXPECT_EQ(back.IsNull(), v.IsNull());
    EXPECT_EQ(back.Compare(v, true, false, false), v.IsNull() ? R::BothNull : R::Equal);
  }
  struct Bad {
    std::vector<uint8_t> bytes;
  };
  const Bad bad[] = {
      {{7, 0, 2, 0, 0, 0, 1, 2}},             // an INTEGER of 2 bytes
      {{3, 0, 2, 0, 0, 0, 'N', 'x'}},         // text without its terminator
      {{3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'N'}},  // size beyond the stream
      {{99, 0, 1, 0, 0, 0, 0}},               // no such type
      {{7, 0, 4, 0}},                         // cut short
  };
  for (const Bad& b : bad) {
    MemoryStream s(b.bytes);
    MetaReader r(s);
    Variant v;
    EXPECT_EQ(ErrorCode([&] { v.LoadFromStream(r, 777); }), 777);
  }
}

}  // namespace
}  // namespace vov
