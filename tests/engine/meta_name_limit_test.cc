// Names of definitions are stored in at most 255 bytes: a longer name is refused when it is set,
// so that what is kept in memory is exactly what the stream gives back.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/engine/table_metadata.h"
#include "db/streams/stream.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using A = AdvancedFieldType;

// The native error code that every refused name is expected to raise, whichever setter refuses it.
constexpr int32_t kNameTooLong = 10425;
const std::string kEuro = "\xE2\x82\xAC";  // three bytes

struct NameCase {
  const char* what;
  std::string name;
  bool accepted;
};

// The limit counts bytes, not characters: 252 'a' plus the three-byte euro end at byte 255 and are
// kept, while 253 plus it end at byte 256 and are refused, though that name has only 254
// characters.
const NameCase kNames[] = {
    {"255 ASCII bytes", std::string(255, 'a'), true},
    {"a character ending at byte 255", std::string(252, 'a') + kEuro, true},
    {"256 ASCII bytes", std::string(256, 'a'), false},
    {"a character ending at byte 256", std::string(253, 'a') + kEuro, false},
    {"1000 bytes", std::string(1000, 'n'), false},
};

// Every kind of definition takes its name through the same setter.
struct Holder {
  const char* kind;
  // Each call adds a fresh definition to one of the test's local lists, captured by reference, so
  // every name case starts from a new object.
  std::function<MetaObjectDef*()> make;
};

TEST(MetaNameLimitTest, NamesOverTheStoredLimitAreRefusedWhenSet) {
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  const Holder holders[] = {
      {"field", [&] { return fields.AddCreated(); }},
      {"index", [&] { return indexes.AddCreated(); }},
      {"not-null constraint", [&] { return constraints.AddNotNull(); }},
      {"check constraint", [&] { return constraints.AddCheck(); }},
      {"unique constraint", [&] { return constraints.AddUnique(); }},
      {"primary key", [&] { return constraints.AddPK(); }},
  };
  for (const Holder& h : holders) {
    for (const NameCase& c : kNames) {
      MetaObjectDef* def = h.make();
      // A known valid name first, so a refused name can be shown to leave it in place.
      def->SetName("before");
      std::string message;
      // Stays 0 when SetName does not throw, which is what the accepted cases check.
      int32_t code = 0;
      try {
        def->SetName(c.name);
      } catch (const Exception& e) {
        code = e.NativeError();
        message = e.what();
      }
      if (c.accepted) {
        EXPECT_EQ(code, 0) << h.kind << ", " << c.what << ": " << message;
        EXPECT_EQ(def->Name(), c.name) << h.kind << ", " << c.what;
      } else {
        EXPECT_EQ(code, kNameTooLong) << h.kind << ", " << c.what;
        EXPECT_NE(message.find("is longer than 255 bytes"), std::string::npos) << message;
        EXPECT_TRUE(def->Name() == "before")
            << h.kind << ", " << c.what << ": the old name is kept";
      }
    }
  }
}

TEST(MetaNameLimitTest, ConstraintColumnTableAndSchemaNamesAreRefusedWhenSet) {
  ConstraintDefs constraints;
  ConstraintDefNotNull* nn = constraints.AddNotNull();
  // Three valid names first; each refused call below changes one position only, and all three must
  // survive.
  nn->SetNames("kod", "lista", "main");
  const std::string too_long(256, 'x');
  EXPECT_EQ(CodeOf([&] { nn->SetNames(too_long, "lista", "main"); }), kNameTooLong);
  EXPECT_EQ(CodeOf([&] { nn->SetNames("kod", too_long, "main"); }), kNameTooLong);
  EXPECT_EQ(CodeOf([&] { nn->SetNames("kod", "lista", too_long); }), kNameTooLong);
  EXPECT_EQ(nn->column_name, "kod");
  EXPECT_EQ(nn->table_name, "lista");
  EXPECT_EQ(nn->table_schema_name, "main");
}

// Two names that differ only after byte 255 used to be both kept, came back equal from the
// stream, and the loaded list could no longer be copied.
TEST(MetaNameLimitTest, NamesAtTheLimitSurviveSaveLoadAndCopy) {
  const std::string prefix(252, 'k');
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  int32_t id = 1;
  // Both names are exactly 255 bytes and differ only in their last three bytes.
  for (const std::string& name : {prefix + kEuro, prefix + "abc"}) {
    FieldDef* f = fields.AddCreated();
    f->SetName(name);
    f->SetObjectID(id++);
    f->SetFieldDefDataType(A::Integer, 0);
  }
  FieldDef* third = fields.AddCreated();
  // The 256-byte name is refused, so the third field gets a distinct 255-byte name instead.
  EXPECT_EQ(CodeOf([&] { third->SetName(prefix + "abcd"); }), kNameTooLong);
  third->SetName(prefix + "abd");
  third->SetFieldDefDataType(A::Integer, 0);
  fields.RecalcFieldOffsets();

  MemoryStream stream;
  SaveTableMetadata(stream, fields, indexes, constraints);
  // Rewind, so the load reads the stream from the bytes that were just saved.
  stream.SetPosition(0);
  FieldDefs loaded;
  IndexDefs loaded_indexes;
  ConstraintDefs loaded_constraints;
  LoadTableMetadata(stream, loaded, loaded_indexes, loaded_constraints);
  ASSERT_EQ(loaded.DefCount(), 3);
  // Each loaded name must match the saved one byte for byte, in the same order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loaded.Field(i)->Name(), fields.Field(i)->Name());
  FieldDefs copy;
  // Copying the loaded list must raise no error, which the round trip makes possible only when the
  // three names stay distinct.
  EXPECT_EQ(CodeOf([&] { copy.Assign(loaded); }), 0);
  EXPECT_EQ(copy.DefCount(), 3);
}

}  // namespace
}  // namespace vov
