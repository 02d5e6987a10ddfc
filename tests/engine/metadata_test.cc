/*
 * Checks that a table's field, index and constraint definitions save to an exact byte layout and
 * load back with the same attributes, offsets and record buffer sizes. Small little-endian writers
 * build the expected streams by hand. The Lista fixture builds a four-field table with one index,
 * which SaveTableMetadata writes and LoadTableMetadata reads. The failure tests cut the stream at
 * every byte, or limit writes through FullStream, and expect an error code in a fixed range.
 * Further tests cover lookups by name and id, data type setting, FindIndex matching, constraint
 * naming and linking, renaming fields, and names at the 255-byte limit.
 */
#include "db/engine/table_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/engine/meta_io.h"
#include "db/streams/stream.h"
#include "tests/engine/test_util.h"

namespace vov {
namespace {

using A = AdvancedFieldType;
using B = BaseFieldType;
using Bytes = std::vector<uint8_t>;
using vov::testing::ErrorCode;

void Append(Bytes* b, std::initializer_list<uint8_t> bytes) { b->insert(b->end(), bytes); }
// Writes the low byte first. The value is cast to uint32_t before shifting so negative values
// shift with defined results; -1 becomes FF FF FF FF.
void Le32(Bytes* b, int32_t v) { for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i))); }
// The 64-bit form of Le32, again low byte first with an unsigned shift; INT64_MAX gives FF seven
// times and then 7F.
void Le64(Bytes* b, int64_t v) { for (int i = 0; i < 8; ++i) b->push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i))); }
// Writes a one-byte length and then the characters, with no terminator. The length is cast to 8
// bits, so only strings of up to 255 bytes are written with a true length.
void Name(Bytes* b, const std::string& s) { b->push_back(static_cast<uint8_t>(s.size())); b->insert(b->end(), s.begin(), s.end()); }

// The schedule table: kod auto-increment, ido String 20, utvonal String 200, vege String 1
// with default "N", and an index on ido.
struct Lista {
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;

  // Adds the fields in the order kod, ido, utvonal, vege, so their positions are 0 to 3 and their
  // object ids are 1 to 4. The index gets object id 5.
  Lista() {
    // Returns the new FieldDef so that a caller can go on to set a default on it, as vege does.
    auto add = [&](const char* name, A type, int32_t size, int32_t id) {
      FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetObjectID(id);
      f->SetFieldDefDataType(type, size);
      return f;
    };
    // Size 0 here: the auto-increment type fixes its own width, which the offsets below show as 4
    // bytes in the memory record.
    add("kod", A::AutoInc, 0, 1);
    add("ido", A::String, 20, 2);
    add("utvonal", A::String, 200, 3);
    Variant n;
    n.SetAsAnsiString("N");
    add("vege", A::String, 1, 4)->SetDefaultValue(n);
    // Must run after every field has been added. The loaded copy recomputes offsets, and the test
    // compares its MemoryOffset and DiskOffset with these.
    fields.RecalcFieldOffsets();
    IndexDef* index = indexes.AddCreated();
    index->SetName("ido");
    index->SetObjectID(5);
    // The three lists run in parallel, one entry per column: field name, direction and case mode.
    index->AssignByNames({"ido"}, {"ASC"}, {"CASE"});
  }
};

// Hand-built image of what SaveTableMetadata writes for Lista. It holds a field count and four
// field items, an index count and one index item, and a zero constraint count.
Bytes ExpectedListaStream() {
  Bytes b;
  // Writes the part that every field item shares: name, object id, base and advanced type bytes,
  // size, and then the auto-increment attributes. These are written with their default values even
  // for fields that are not auto-increment. Each field's default value follows the call.
  auto field = [&](const std::string& name, int32_t id, uint8_t base, uint8_t adv, int32_t size) {
    Name(&b, name);
    Le32(&b, id);
    Append(&b, {base, adv});
    Le32(&b, size);
    Le64(&b, 1);          // increment
    Le64(&b, 0);          // initial value
    Le64(&b, 0);          // minimum
    Le64(&b, INT64_MAX);  // maximum
    Append(&b, {0});      // not cycled
  };
  Le32(&b, 4);  // four fields
  field("kod", 1, 7, 12, 0);
  Append(&b, {0, 255});  // default: NULL of type UNKNOWN
  field("ido", 2, 3, 2, 20);
  Append(&b, {0, 255});
  field("utvonal", 3, 3, 2, 200);
  Append(&b, {0, 255});
  field("vege", 4, 3, 2, 1);
  // A STRING default is written as a type byte, a not-null byte, a 32-bit data length and the data
  // itself.
  Append(&b, {3, 0});  // STRING, not null
  // The length 2 counts the 'N' and its terminating zero byte.
  Le32(&b, 2);
  Append(&b, {'N', 0});
  Le32(&b, 1);  // one index
  Name(&b, "ido");
  Le32(&b, 5);
  Append(&b, {0, 0, 0});  // B-tree, not unique, not primary
  Le32(&b, 1);            // one column
  // LoadTableMetadata must bring this back as RootPageNo() == -1.
  Le32(&b, -1);           // not built yet
  Name(&b, "ido");
  Append(&b, {0, 0});  // ascending, case-sensitive
  // The column's stored maximum indexed size, a four-byte value after the direction and case
  // bytes.
  Le32(&b, 20);
  Le32(&b, 0);  // no constraints
  return b;
}

TEST(TableMetadataTest, ListaStreamIsByteExactAndReadsBack) {
  Lista lista;
  MemoryStream stream;
  SaveTableMetadata(stream, lista.fields, lista.indexes, lista.constraints);
  const Bytes expected = ExpectedListaStream();
  // ASSERT rather than EXPECT, so a layout mismatch stops the test before the load half reads a
  // wrong stream.
  ASSERT_EQ(Bytes(stream.Memory(), stream.Memory() + stream.Size()), expected);

  // The save leaves the position at the end, so the stream is rewound before loading.
  stream.SetPosition(0);
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  LoadTableMetadata(stream, fields, indexes, constraints);
  // Position equal to Size shows that the loader took every byte and left nothing unread.
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_EQ(fields.DefCount(), 4);
  EXPECT_EQ(fields.LoadedItemCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const FieldDef* a = lista.fields.Field(i);
    const FieldDef* b = fields.Field(i);
    EXPECT_EQ(b->Name(), a->Name());
    EXPECT_EQ(b->ObjectID(), a->ObjectID());
    EXPECT_EQ(b->BaseType(), a->BaseType());
    EXPECT_EQ(b->AdvancedType(), a->AdvancedType());
    EXPECT_EQ(b->FieldSize(), a->FieldSize());
    EXPECT_EQ(b->MemoryOffset(), a->MemoryOffset());
    EXPECT_EQ(b->DiskOffset(), a->DiskOffset());
    EXPECT_EQ(b->AutoincMaxValue(), a->AutoincMaxValue());
    // Compare reports two NULLs as BothNull rather than Equal. The three NULL defaults therefore
    // expect BothNull, and only vege's "N" expects Equal.
    EXPECT_EQ(b->DefaultValue().Compare(a->DefaultValue(), true, false, false),
              a->DefaultValue().IsNull() ? CompareResult::BothNull : CompareResult::Equal);
  }
  // Bitmap of 1 byte, then 4 + 21 + 201 + 2 bytes.
  EXPECT_EQ(fields.Field(3)->MemoryOffset(), 1 + 4 + 21 + 201);
  // Each string takes one byte more than its size: 20→21, 200→201, 1→2. With the 1-byte bitmap and
  // the 4-byte kod, that totals 229, and vege starts at 227.
  EXPECT_EQ(fields.GetMemoryRecordBufferSize(), 1 + 4 + 21 + 201 + 2);
  EXPECT_EQ(fields.Field(3)->DefaultValue().AsAnsiString(), "N");
  ASSERT_EQ(indexes.DefCount(), 1);
  EXPECT_EQ(indexes.Index(0)->Column(0).field_name, "ido");
  EXPECT_EQ(indexes.Index(0)->RootPageNo(), -1);
  EXPECT_EQ(constraints.DefCount(), 0);
}

// Loads every strict prefix of the valid stream, from 0 bytes up to size − 1. Each load must throw
// a code within 10600–10607, so no cut point can pass as a complete table.
TEST(TableMetadataTest, EveryTruncationFailsCleanly) {
  const Bytes full = ExpectedListaStream();
  for (size_t n = 0; n < full.size(); ++n) {
    // The cast to ptrdiff_t is for the iterator arithmetic. n == 0 yields an empty stream, which
    // must already fail at the field count.
    MemoryStream stream(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    FieldDefs fields;
    IndexDefs indexes;
    ConstraintDefs constraints;
    // ErrorCode returns the code of the exception thrown by the lambda.
    // LongestNamesSurviveTheStream expects 0 from it when nothing throws.
    const int32_t code = ErrorCode([&] { LoadTableMetadata(stream, fields, indexes, constraints); });
    EXPECT_GE(code, 10600) << "cut at " << n;
    EXPECT_LE(code, 10607) << "cut at " << n;
  }
}

// A stream that takes only so many bytes, as a full device does.
class FullStream : public MemoryStream {
 public:
  // room_ is the total number of bytes the stream will still accept across all writes.
  explicit FullStream(int64_t room) : room_(room) {}
  // Accepts at most room_ bytes and returns the count it took. Example: with room 5, a 4-byte
  // write takes 4 and leaves 1; the next 4-byte write takes 1 and returns 1; every write after
  // that returns 0 without reaching MemoryStream.
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, room_);
    room_ -= n;
    return n > 0 ? MemoryStream::Write(buffer, n) : 0;
  }

 private:
  int64_t room_;
};

// Every room from 0 up to one byte short of the full image must make SaveTableMetadata throw a
// code within 10700–10707. The message must start with the fixed position text.
TEST(TableMetadataTest, EveryShortWriteNamesItsItem) {
  Lista lista;
  const auto full_size = static_cast<int64_t>(ExpectedListaStream().size());
  for (int64_t room = 0; room < full_size; ++room) {
    FullStream stream(room);
    int32_t code = 0;
    std::string text;
    try {
      SaveTableMetadata(stream, lista.fields, lista.indexes, lista.constraints);
    } catch (const Exception& e) {
      code = e.NativeError();
      text = e.what();
    }
    EXPECT_GE(code, 10700) << "room " << room;
    EXPECT_LE(code, 10707) << "room " << room;
    // rfind with start 0 only matches at position 0, so this is a starts-with check.
    EXPECT_EQ(text.rfind("Cannot write to stream. Position = ", 0), 0u) << text;
  }
  // With room exactly equal to the image size, the save succeeds and writes the whole image, so
  // the short-write checks above are not off by one.
  FullStream roomy(full_size);
  SaveTableMetadata(roomy, lista.fields, lista.indexes, lista.constraints);
  EXPECT_EQ(roomy.Size(), full_size);
}

// A field count of 0x7FFFFFFF followed by no items must be refused with 10600, without waiting for
// a read past the end.
TEST(TableMetadataTest, HugeCountsAreRefusedBeforeAllocating) {
  Bytes b;
  Le32(&b, 0x7FFFFFFF);
  MemoryStream stream(b);
  FieldDefs fields;
  MetaReader reader(stream);
  EXPECT_EQ(ErrorCode([&] { fields.LoadFromStream(reader); }), 10600);
  // An index claiming two billion columns.
  Bytes i;
  // An index item as in the Lista stream, with a claimed column count of 0x7FFFFFFF. Twenty zero
  // bytes follow the root page, so the stream does not end right after the header, and 10603 is
  // the expected code.
  Le32(&i, 1);
  Name(&i, "x");
  Le32(&i, 1);
  Append(&i, {0, 0, 0});
  Le32(&i, 0x7FFFFFFF);
  Le32(&i, -1);
  i.resize(i.size() + 20, 0);
  MemoryStream s2(i);
  MetaReader r2(s2);
  IndexDefs indexes;
  EXPECT_EQ(ErrorCode([&] { indexes.LoadFromStream(r2); }), 10603);
}

TEST(TableMetadataTest, BlobItemsAreSixBytesLonger) {
  // Saves a one-field list of the given type and returns the stream size. The four-byte count is
  // the same on both sides, so the two sizes differ only by their item.
  auto item_size = [](A type) {
    FieldDefs fields;
    FieldDef* f = fields.AddCreated();
    f->SetName("x");
    // String is given size 6; every other type here is given 0.
    f->SetFieldDefDataType(type, type == A::String ? 6 : 0);
    MemoryStream s;
    MetaWriter w(s);
    fields.SaveToStream(w);
    return s.Size();
  };
  // Blob is compared with Integer and Memo with String. Each blob-family item must be exactly 6
  // bytes longer.
  EXPECT_EQ(item_size(A::Blob), item_size(A::Integer) + 6);
  EXPECT_EQ(item_size(A::Memo), item_size(A::String) + 6);
}

TEST(TableMetadataTest, TemporaryIndexesAreNotStored) {
  IndexDefs indexes;
  IndexDef* t = indexes.AddCreated();
  t->SetName("tmp");
  t->SetTemporary(true);
  MemoryStream s;
  MetaWriter w(s);
  indexes.SaveToStream(w);
  // The temporary index is skipped entirely, so the output is only a count of zero as four zero
  // bytes.
  EXPECT_EQ(Bytes(s.Memory(), s.Memory() + s.Size()), (Bytes{0, 0, 0, 0}));
}

TEST(FieldDefsTest, LookupTypesAndCopies) {
  Lista lista;
  // Name lookup ignores case, so "KOD" and "Kod" both find position 0, and an unknown name gives
  // -1.
  EXPECT_EQ(lista.fields.GetDefNumberByName("KOD"), 0);
  EXPECT_EQ(lista.fields.GetDefNumberByName("Kod"), 0);
  EXPECT_EQ(lista.fields.GetFieldDefByName("VEGE")->ObjectID(), 4);
  EXPECT_EQ(lista.fields.GetDefNumberByName("nincs"), -1);
  // Lookup by object id returns the position: id 3 is utvonal, at position 2.
  EXPECT_EQ(lista.fields.GetDefNumberByObjectId(3), 2);

  FieldDef f;
  // An Unknown advanced type and a BFile base type each throw their own code. A Clob base type
  // maps to Memo, with 10 bytes in memory and 6 on disk.
  EXPECT_EQ(ErrorCode([&] { f.SetFieldDefDataType(A::Unknown, 0); }), 30007);
  EXPECT_EQ(ErrorCode([&] { f.SetFieldDefDataType(B::BFile, 0); }), 30008);
  f.SetFieldDefDataType(B::Clob, 0);
  EXPECT_EQ(f.AdvancedType(), A::Memo);
  EXPECT_EQ(f.MemoryDataSize(), 10);
  EXPECT_EQ(f.DiskDataSize(), 6);

  // Assign copies the definitions, and the default's data pointer differs, so the copy does not
  // share the Variant's storage.
  FieldDefs copy;
  copy.Assign(lista.fields);
  EXPECT_EQ(copy.DefCount(), 4);
  EXPECT_EQ(copy.Field(3)->DefaultValue().AsAnsiString(), "N");
  EXPECT_NE(copy.Field(3)->DefaultValue().pData(), lista.fields.Field(3)->DefaultValue().pData());

  // "a" and "A" differ only in case, so assigning this list is refused with 10424.
  FieldDefs dup;
  dup.AddCreated()->SetName("a");
  dup.AddCreated()->SetName("A");
  FieldDefs target;
  EXPECT_EQ(ErrorCode([&] { target.Assign(dup); }), 10424);
  MetaObjectDefs base;
  // The base MetaObjectDefs cannot create items itself; only the typed lists such as FieldDefs
  // can.
  EXPECT_EQ(ErrorCode([&] { base.InternalAddCreated(); }), 30339);
}

TEST(IndexDefsTest, FindIndex) {
  Lista lista;
  FieldDefs& fields = lista.fields;
  IndexDefs indexes;
  // Creates an index with the given object id and parallel column, direction and case lists.
  // FindIndex is expected to return that object id on a match.
  auto add = [&](const char* name, int32_t id, std::vector<std::string> cols, std::vector<std::string> dirs,
                 std::vector<std::string> cases) {
    IndexDef* d = indexes.AddCreated();
    d->SetName(name);
    d->SetObjectID(id);
    d->AssignByNames(cols, dirs, cases);
    return d;
  };
  add("by_kod", 10, {"kod"}, {"ASC"}, {"CASE"});
  add("by_ido_utvonal", 11, {"ido", "utvonal"}, {"ASC", "ASC"}, {"NO_CASE", "CASE"});
  add("by_ido_desc", 12, {"IDO"}, {"DESC"}, {"CASE"});
  // The temporary index is tied to session 7 on the next line. Only a request from that session
  // may use it.
  add("tmp", 13, {"vege"}, {"ASC"}, {"CASE"})->SetTemporary(true);
  indexes.Index(3)->SetSessionID(7);

  // One lookup: the requested columns, directions and case modes, the caller's session, and the
  // expected object id, or -1 for none.
  struct Case {
    std::vector<std::string> names, dirs, cases;
    int32_t session;
    int32_t expect;
  };
  // Example: a request for ido ASC NO_CASE finds no single-column index that ignores case. It
  // matches by_ido_utvonal (id 11), because ido is that index's leading column and is declared
  // NO_CASE.
  const Case cases[] = {
      {{"kod"}, {"ASC"}, {"CASE"}, 0, 10},
      {{"KOD"}, {"ASC"}, {"NO_CASE"}, 0, -1},  // NO_CASE needs a case-insensitive column
      {{"ido"}, {"ASC"}, {"NO_CASE"}, 0, 11},  // leading column of a longer index
      {{"ido"}, {"ASC"}, {"CASE"}, 0, -1},     // a string column that ignores case cannot serve CASE
      {{"ido"}, {"DESC"}, {"CASE"}, 0, 12},
      {{"ido", "utvonal"}, {"ASC", "ASC"}, {"NO_CASE", "CASE"}, 0, 11},
      {{"ido", "utvonal", "vege"}, {"ASC", "ASC", "ASC"}, {"NO_CASE", "CASE", "CASE"}, 0, -1},
      {{"vege"}, {"ASC"}, {"CASE"}, 7, 13},    // a temporary index serves its own session
      {{"vege"}, {"ASC"}, {"CASE"}, 8, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(indexes.FindIndex(&c.names, &c.dirs, &c.cases, c.session, fields), c.expect) << c.names[0];
  // A null list and each length mismatch raise a distinct code, checked in argument order: names,
  // directions, cases.
  std::vector<std::string> one = {"a"}, two = {"a", "b"};
  EXPECT_EQ(ErrorCode([&] { indexes.FindIndex(nullptr, &one, &one, 0, fields); }), 10389);
  EXPECT_EQ(ErrorCode([&] { indexes.FindIndex(&one, nullptr, &one, 0, fields); }), 10390);
  EXPECT_EQ(ErrorCode([&] { indexes.FindIndex(&one, &one, nullptr, 0, fields); }), 10391);
  EXPECT_EQ(ErrorCode([&] { indexes.FindIndex(&one, &two, &one, 0, fields); }), 10276);
  EXPECT_EQ(ErrorCode([&] { indexes.FindIndex(&one, &one, &two, 0, fields); }), 10277);
  IndexDef d;
  // AssignByNames applies the same length checks to its direction and case lists.
  EXPECT_EQ(ErrorCode([&] { d.AssignByNames(one, two, one); }), 10278);
  EXPECT_EQ(ErrorCode([&] { d.AssignByNames(one, one, two); }), 10279);
}

TEST(ConstraintDefsTest, NamesLinksAndStream) {
  Lista lista;
  ConstraintDefs& cs = lista.constraints;
  ConstraintDefNotNull* a = cs.AddNotNull();
  a->SetNames("ido", "lista", "");
  ConstraintDefNotNull* b = cs.AddNotNull();
  b->SetNames("ido", "lista", "");
  ConstraintDefCheck* check = cs.AddCheck();
  check->SetNames("kod", "lista", "");
  check->min_value.SetAsInteger(1);
  // Auto names take the form $C_<kind>$<table>$<column>. The second not-null on ido gets the same
  // text followed by digits, so the two stay distinct.
  FillConstraintAutoNames(cs, "lista");
  EXPECT_EQ(a->Name(), "$C_NotNull$lista$ido");
  ASSERT_GT(b->Name().size(), a->Name().size());
  EXPECT_EQ(b->Name().substr(0, a->Name().size()), a->Name());
  EXPECT_NE(b->Name().find_first_of("0123456789", a->Name().size()), std::string::npos);
  EXPECT_EQ(check->Name(), "$C_Check$lista$kod");

  // Names stay within what their stored length bytes can hold.
  ConstraintDefs longs;
  // Three constraints on a 255-byte table name must each get a name of at most 254 bytes, and the
  // names must still differ.
  const std::string long_table(255, 't');  // the longest name a table can have
  for (int i = 0; i < 3; ++i) longs.AddNotNull()->SetNames("c", long_table, "");
  FillConstraintAutoNames(longs, long_table);
  for (int i = 0; i < 3; ++i) EXPECT_LE(longs.Def(i)->Name().size(), 254u);
  EXPECT_NE(longs.Def(0)->Name(), longs.Def(1)->Name());

  IndexDef* pk_index = lista.indexes.AddCreated();
  pk_index->SetName("pk");
  pk_index->SetObjectID(9);
  pk_index->SetPrimary(true);
  pk_index->AssignByNames({"kod", "ido"}, {"ASC", "ASC"}, {"CASE", "CASE"});
  // A primary index yields a PK constraint named C_PK$ followed by its columns joined with $. It
  // carries the index's object id 9. The non-unique index 0 yields null.
  std::unique_ptr<ConstraintDefUnique> pk = ConstraintFromIndex(*pk_index);
  ASSERT_TRUE(pk);
  EXPECT_EQ(pk->Type(), ConstraintType::PK);
  EXPECT_EQ(pk->Name(), "C_PK$kod$ido");
  EXPECT_EQ(pk->index_object_id, 9);
  EXPECT_FALSE(ConstraintFromIndex(*lista.indexes.Index(0)));
  // Ownership passes to cs, so pk is empty after this line. The PK becomes Def(3).
  cs.InternalAdd(std::move(pk));
  // Fills in each column object id by matching column names to fields, so ido resolves to 2 in
  // both the not-null and the PK.
  LinkConstraintObjectIds(cs, lista.fields, lista.indexes);
  EXPECT_EQ(a->column_object_id, 2);
  EXPECT_EQ(static_cast<ConstraintDefUnique*>(cs.Def(3))->columns[1].column_object_id, 2);

  // Round-trips all four constraints. A check whose max_value was never set must read back as
  // NULL.
  MemoryStream s;
  MetaWriter w(s);
  cs.SaveToStream(w);
  s.SetPosition(0);
  MetaReader r(s);
  ConstraintDefs back;
  back.LoadFromStream(r);
  ASSERT_EQ(back.DefCount(), 4);
  EXPECT_EQ(back.Def(0)->Name(), a->Name());
  EXPECT_EQ(static_cast<ConstraintDefCheck*>(back.Def(2))->min_value.AsInteger(), 1);
  EXPECT_TRUE(static_cast<ConstraintDefCheck*>(back.Def(2))->max_value.IsNull());
  EXPECT_EQ(static_cast<ConstraintDefUnique*>(back.Def(3))->columns.size(), 2u);
  ConstraintDefs copy;
  copy.Assign(back);
  EXPECT_EQ(copy.Constraint(3)->Type(), ConstraintType::PK);

  // Removes the constraint whose index object id is 9, which is the PK, leaving 3.
  DeleteConstraintForIndexID(cs, 9);
  EXPECT_EQ(cs.DefCount(), 3);

  // The old name matches regardless of case, so "IDO" renames ido both in Lista's index and in the
  // not-null constraint a.
  RenameFieldInDefinitions(lista.indexes, cs, "IDO", "when");
  EXPECT_EQ(lista.indexes.Index(0)->Column(0).field_name, "when");
  EXPECT_EQ(a->column_name, "when");

  ConstraintDefNotNull* orphan = cs.AddNotNull();
  orphan->SetNames("missing", "lista", "");
  // A constraint naming a column that is not among the fields makes the link fail with 30027.
  EXPECT_EQ(ErrorCode([&] { LinkConstraintObjectIds(cs, lista.fields, lista.indexes); }), 30027);

  // A count of 1 and then type byte 1, padded to 40 bytes so that the data does not run out.
  // Loading must refuse the type with 30316.
  Bytes bad;
  Le32(&bad, 1);
  Append(&bad, {1});  // a foreign key has no stored form
  bad.resize(40, 0);
  MemoryStream bs(bad);
  MetaReader br(bs);
  EXPECT_EQ(ErrorCode([&] { back.LoadFromStream(br); }), 30316);
}

// One item of each stored constraint class, byte for byte: names inside an item carry a count
// of L + 1 (one byte for not-null and check, four for unique and primary) before their own
// length byte.
TEST(ConstraintDefsTest, ItemsAreByteExact) {
  ConstraintDefs cs;
  ConstraintDefNotNull* nn = cs.AddNotNull();
  nn->SetName("nn");
  nn->SetObjectID(7);
  nn->SetNames("ido", "lista", "s");
  nn->table_schema_object_id = 1;
  nn->table_object_id = 2;
  nn->column_object_id = 3;
  ConstraintDefCheck* ck = cs.AddCheck();
  ck->SetName("ck");
  ck->SetObjectID(8);
  ck->SetNames("kod", "lista", "");
  ck->min_value.SetAsShortint(1);
  ConstraintDefUnique* un = cs.AddUnique();
  un->SetName("u");
  un->SetObjectID(9);
  un->table_name = "lista";
  un->index_name = "ix";
  un->index_object_id = 5;
  un->columns.push_back({"ido", 2});

  Bytes e;
  // Three items. Each starts with a type byte (3 not-null, 4 check, 2 unique), then its name and
  // object id.
  Le32(&e, 3);
  Append(&e, {3});  // not-null
  Name(&e, "nn");
  Le32(&e, 7);
  // The schema, table and column object ids, in that order, as set on nn above.
  Le32(&e, 1);
  Le32(&e, 2);
  Le32(&e, 3);
  // Schema "s": count 2 (L + 1), length 1, then the character.
  Append(&e, {2, 1, 's'});
  Append(&e, {6, 5, 'l', 'i', 's', 't', 'a'});
  Append(&e, {4, 3, 'i', 'd', 'o'});
  Append(&e, {4});  // check
  Name(&e, "ck");
  Le32(&e, 8);
  // Object ids that were never set are written as -1.
  Le32(&e, -1);
  Le32(&e, -1);
  Le32(&e, -1);
  // The empty schema name: count 1 and length 0.
  Append(&e, {1, 0});
  Append(&e, {6, 5, 'l', 'i', 's', 't', 'a'});
  Append(&e, {4, 3, 'k', 'o', 'd'});
  Append(&e, {5, 0});  // minimum: SHORTINT 1
  // The data length of the SHORTINT minimum, followed by its single byte, 1.
  Le32(&e, 1);
  Append(&e, {1});
  Append(&e, {0, 255});  // maximum: NULL, no bound
  Append(&e, {2});       // unique
  Name(&e, "u");
  Le32(&e, 9);
  // Schema and table object ids are unset. Index object id 5 follows.
  Le32(&e, -1);
  Le32(&e, -1);
  Le32(&e, 5);
  // Unique items use four-byte counts. The empty schema is count 1 and then length 0.
  Le32(&e, 1);
  Append(&e, {0});
  Le32(&e, 6);
  Append(&e, {5, 'l', 'i', 's', 't', 'a'});
  Le32(&e, 3);
  Append(&e, {2, 'i', 'x'});
  Le32(&e, 1);  // one column
  // Each unique column writes its object id before its name.
  Le32(&e, 2);
  Le32(&e, 4);
  Append(&e, {3, 'i', 'd', 'o'});

  MemoryStream s;
  MetaWriter w(s);
  cs.SaveToStream(w);
  ASSERT_EQ(Bytes(s.Memory(), s.Memory() + s.Size()), e);

  // Reloads the image, then re-saves the loaded copy, which must reproduce the same bytes.
  s.SetPosition(0);
  MetaReader r(s);
  ConstraintDefs back;
  back.LoadFromStream(r);
  EXPECT_EQ(s.Position(), s.Size());
  MemoryStream again;
  MetaWriter w2(again);
  back.SaveToStream(w2);
  EXPECT_EQ(Bytes(again.Memory(), again.Memory() + again.Size()), e);
  const auto* nn2 = static_cast<const ConstraintDefNotNull*>(back.Def(0));
  EXPECT_EQ(nn2->table_schema_name, "s");
  EXPECT_EQ(nn2->column_object_id, 3);
  const auto* un2 = static_cast<const ConstraintDefUnique*>(back.Def(2));
  EXPECT_EQ(un2->index_name, "ix");
  ASSERT_EQ(un2->columns.size(), 1u);
  EXPECT_EQ(un2->columns[0].column_name, "ido");
  EXPECT_EQ(un2->columns[0].column_object_id, 2);

  // A count that disagrees with the length byte after it is damage, not a name.
  Bytes bad = e;
  // Offset 24 = 4 (item count) + 1 (type byte) + 3 (name "nn" with its length) + 16 (four 32-bit
  // ids). That is the schema name's count, raised from 2 to 3 while the length byte stays 1.
  bad[4 + 1 + 3 + 16] = 3;  // the schema name's count says two characters, its length one
  MemoryStream bs(bad);
  MetaReader br(bs);
  ConstraintDefs damaged;
  EXPECT_EQ(ErrorCode([&] { damaged.LoadFromStream(br); }), 10606);
}

// Every stored attribute survives a save and a load, and the offsets read back equal those
// computed afresh.
TEST(TableMetadataTest, RichDefinitionsRoundTrip) {
  FieldDefs fields;
  FieldDef* id = fields.AddCreated();
  id->SetName("Id");
  id->SetObjectID(1);
  // Sets every auto-increment attribute away from the defaults written for Lista, so each one has
  // to be stored and read back.
  id->SetFieldDefDataType(A::AutoIncLargeint, 0);
  id->SetAutoincIncrement(5);
  id->SetAutoincInitialValue(-100);
  id->SetAutoincMinValue(-100);
  id->SetAutoincMaxValue(1000);
  id->SetAutoincCycled(true);
  FieldDef* pic = fields.AddCreated();
  pic->SetName("pic");
  pic->SetObjectID(2);
  pic->SetFieldDefDataType(A::Graphic, 0);
  // Sets the three BLOB storage attributes on a Graphic field, so the round trip covers them.
  pic->SetBLOBCompressionAlgorithm(2);
  pic->SetBLOBCompressionMode(9);
  pic->SetBLOBBlockSize(4096);
  FieldDef* when = fields.AddCreated();
  when->SetName("when");
  when->SetObjectID(3);
  when->SetFieldDefDataType(A::DateTime, 0);
  Variant at;
  at.SetAsVOVDateTime({738950, 30600000});
  when->SetDefaultValue(at);
  FieldDef* name = fields.AddCreated();
  // A name with non-ASCII bytes, used again in the index columns below, so lookups by this name
  // must match it byte for byte.
  name->SetName("n\xC3\xA9v");
  name->SetObjectID(4);
  name->SetFieldDefDataType(A::WideString, 30);
  Variant wide;
  wide.SetAsWideString(u"\u00e9");
  name->SetDefaultValue(wide);
  fields.RecalcFieldOffsets();
  IndexDefs indexes;
  IndexDef* ix = indexes.AddCreated();
  ix->SetName("by_name");
  ix->SetObjectID(6);
  ix->SetUnique(true);
  ix->SetRootPageNo(42);
  ix->AssignByNames({"n\xC3\xA9v", "when"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
  // Column 0's maximum indexed size is overridden to 60; column 1 keeps its assigned value.
  ix->Column(0).max_indexed_size = 60;
  ConstraintDefs constraints;

  MemoryStream stream;
  SaveTableMetadata(stream, fields, indexes, constraints);
  stream.SetPosition(0);
  FieldDefs f2;
  IndexDefs i2;
  ConstraintDefs c2;
  LoadTableMetadata(stream, f2, i2, c2);
  ASSERT_EQ(f2.DefCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const FieldDef* a = fields.Field(i);
    const FieldDef* b = f2.Field(i);
    SCOPED_TRACE(a->Name());
    EXPECT_EQ(b->Name(), a->Name());
    EXPECT_EQ(b->ObjectID(), a->ObjectID());
    EXPECT_EQ(b->BaseType(), a->BaseType());
    EXPECT_EQ(b->AdvancedType(), a->AdvancedType());
    EXPECT_EQ(b->FieldSize(), a->FieldSize());
    EXPECT_EQ(b->MemoryDataSize(), a->MemoryDataSize());
    EXPECT_EQ(b->DiskDataSize(), a->DiskDataSize());
    EXPECT_EQ(b->MemoryOffset(), a->MemoryOffset());
    EXPECT_EQ(b->DiskOffset(), a->DiskOffset());
    EXPECT_EQ(b->BLOBCompressionAlgorithm(), a->BLOBCompressionAlgorithm());
    EXPECT_EQ(b->BLOBCompressionMode(), a->BLOBCompressionMode());
    EXPECT_EQ(b->BLOBBlockSize(), a->BLOBBlockSize());
    EXPECT_EQ(b->AutoincIncrement(), a->AutoincIncrement());
    EXPECT_EQ(b->AutoincInitialValue(), a->AutoincInitialValue());
    EXPECT_EQ(b->AutoincMinValue(), a->AutoincMinValue());
    EXPECT_EQ(b->AutoincMaxValue(), a->AutoincMaxValue());
    EXPECT_EQ(b->AutoincCycled(), a->AutoincCycled());
    EXPECT_EQ(b->DefaultValue().DataType(), a->DefaultValue().DataType());
    // The same BothNull-or-Equal check as in the Lista test. Here it covers a date-time default
    // and a wide-string default.
    EXPECT_EQ(b->DefaultValue().Compare(a->DefaultValue(), true, false, false),
              a->DefaultValue().IsNull() ? CompareResult::BothNull : CompareResult::Equal);
  }
  EXPECT_EQ(f2.GetMemoryRecordBufferSize(), fields.GetMemoryRecordBufferSize());
  EXPECT_EQ(f2.GetDiskRecordBufferSize(), fields.GetDiskRecordBufferSize());
  // Memory: bitmap 1, large integer 8, graphic 10, date-time 8 and wide string 62, for 89 in all.
  // On disk the graphic takes 6, for 85 in all. The 62 matches 31 two-byte units, the size plus
  // one as with the narrow strings.
  EXPECT_EQ(f2.GetMemoryRecordBufferSize(), 1 + 8 + 10 + 8 + 62);
  EXPECT_EQ(f2.GetDiskRecordBufferSize(), 1 + 8 + 6 + 8 + 62);
  ASSERT_EQ(i2.DefCount(), 1);
  const IndexDef* j = i2.Index(0);
  EXPECT_TRUE(j->Unique());
  EXPECT_FALSE(j->Primary());
  EXPECT_EQ(j->RootPageNo(), 42);
  ASSERT_EQ(j->ColumnCount(), 2);
  EXPECT_EQ(j->Column(0).field_name, "n\xC3\xA9v");
  EXPECT_TRUE(j->Column(0).descending);
  EXPECT_TRUE(j->Column(0).case_insensitive);
  EXPECT_EQ(j->Column(0).max_indexed_size, 60);
  EXPECT_FALSE(j->Column(1).descending);
  EXPECT_FALSE(j->Column(1).case_insensitive);
  // Column 1 was not overridden, so it keeps 20 through the save and load.
  EXPECT_EQ(j->Column(1).max_indexed_size, 20);
}

// Names may take all 255 bytes a short string holds; a constraint on such a column must read
// back with the same names, or the table could no longer link its constraints when opened.
TEST(ConstraintDefsTest, LongestNamesSurviveTheStream) {
  // Each name fills all 255 bytes that a one-byte length allows.
  const std::string column(255, 'c'), index(255, 'i'), table(255, 't');
  FieldDefs fields;
  FieldDef* f = fields.AddCreated();
  f->SetName(column);
  f->SetObjectID(1);
  f->SetFieldDefDataType(A::Integer, 0);
  fields.RecalcFieldOffsets();
  IndexDefs indexes;
  IndexDef* ix = indexes.AddCreated();
  ix->SetName(index);
  ix->SetObjectID(2);
  ix->SetPrimary(true);
  ix->AssignByNames({column}, {"ASC"}, {"CASE"});
  ConstraintDefs cs;
  cs.AddNotNull()->SetNames(column, table, "");
  cs.AddCheck()->SetNames(column, table, "");
  // The index is primary, so ConstraintFromIndex returns a constraint here and not null.
  cs.InternalAdd(ConstraintFromIndex(*ix));
  FillConstraintAutoNames(cs, table);
  LinkConstraintObjectIds(cs, fields, indexes);

  MemoryStream s;
  MetaWriter w(s);
  cs.SaveToStream(w);
  s.SetPosition(0);
  MetaReader r(s);
  ConstraintDefs back;
  back.LoadFromStream(r);
  // The whole stream must be consumed, even though the names inside the items are longer than
  // their count bytes could hold with one byte to spare.
  EXPECT_EQ(s.Position(), s.Size());
  ASSERT_EQ(back.DefCount(), 3);
  for (int i = 0; i < 2; ++i) {
    const auto* n = static_cast<const ConstraintDefNotNull*>(back.Def(i));
    EXPECT_EQ(n->column_name, column);
    EXPECT_EQ(n->table_name, table);
  }
  const auto* pk = static_cast<const ConstraintDefUnique*>(back.Def(2));
  EXPECT_EQ(pk->index_name, index);
  ASSERT_EQ(pk->columns.size(), 1u);
  EXPECT_EQ(pk->columns[0].column_name, column);
  // Linking the loaded constraints against the original fields and indexes must succeed, with
  // ErrorCode returning 0.
  EXPECT_EQ(ErrorCode([&] { LinkConstraintObjectIds(back, fields, indexes); }), 0);
}

// Renaming a field reaches every list that names it, whatever the case of the old name.
TEST(ConstraintDefsTest, RenameReachesIndexAndConstraintColumns) {
  Lista lista;
  ConstraintDefs& cs = lista.constraints;
  // The check uses "Ido", and the renames below pass "iDO", so every comparison on the way must
  // ignore case.
  cs.AddCheck()->SetNames("Ido", "lista", "");
  IndexDef* pk_index = lista.indexes.AddCreated();
  pk_index->SetName("pk");
  pk_index->SetPrimary(true);
  pk_index->AssignByNames({"kod", "IDO"}, {"ASC", "ASC"}, {"CASE", "CASE"});
  IndexDef* un_index = lista.indexes.AddCreated();
  un_index->SetName("un");
  un_index->SetUnique(true);
  un_index->AssignByNames({"ido"}, {"ASC"}, {"CASE"});
  cs.InternalAdd(ConstraintFromIndex(*pk_index));
  cs.InternalAdd(ConstraintFromIndex(*un_index));
  // Reaches Lista's index, both PK columns and the unique index, and the check and both
  // constraints built from indexes. Columns with other names, such as kod, stay as they are.
  RenameFieldInDefinitions(lista.indexes, cs, "iDO", "mikor");
  EXPECT_EQ(lista.indexes.Index(0)->Column(0).field_name, "mikor");
  EXPECT_EQ(pk_index->Column(0).field_name, "kod");
  EXPECT_EQ(pk_index->Column(1).field_name, "mikor");
  EXPECT_EQ(static_cast<ConstraintDefCheck*>(cs.Def(0))->column_name, "mikor");
  // Def(1) is the PK constraint built from pk_index, so its second column carries the new name;
  // Def(2) comes from the unique index.
  EXPECT_EQ(static_cast<ConstraintDefUnique*>(cs.Def(1))->columns[0].column_name, "kod");
  EXPECT_EQ(static_cast<ConstraintDefUnique*>(cs.Def(1))->columns[1].column_name, "mikor");
  EXPECT_EQ(static_cast<ConstraintDefUnique*>(cs.Def(2))->columns[0].column_name, "mikor");
}

}  // namespace
}  // namespace vov
