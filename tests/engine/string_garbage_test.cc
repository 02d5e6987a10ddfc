// Clearing string garbage before a record is stored: a text that fills its slot without a
// terminator is cut to make room for one, and the cut falls between whole characters.

#include <gtest/gtest.h>

#include <vector>

#include "db/engine/field_manager.h"
#include "db/engine/record_layout.h"

namespace vov {
namespace {

using A = AdvancedFieldType;
using Bytes = std::vector<uint8_t>;

struct SlotCase {
  const char* what;
  A type;
  // Counted in characters, not bytes, so one character may take more than one byte of the slot.
  int32_t size;  // characters
  Bytes slot;    // the slot's bytes before clearing (its whole memory size)
  // The slot's bytes after ClearStringGarbage; it must be as long as slot, because the check
  // compares the whole slot.
  Bytes expect;
};

// clang-format off
const SlotCase kSlots[] = {
    {"8-bit text ending in a whole character", A::String, 3,
     {'a', 0xE2, 0x82, 0xAC}, {'a', 0, 0, 0}},
    {"fixed 8-bit text", A::Char, 4,
     {'a', 'b', 0xE2, 0x82, 0xAC}, {'a', 'b', 0, 0, 0}},
    {"a four-byte character", A::String, 4,
     {'a', 0xF0, 0x9F, 0x98, 0x80}, {'a', 0, 0, 0, 0}},
    {"a two-byte character cut in two", A::String, 3,
     {'a', 'b', 0xC3, 0xA9}, {'a', 'b', 0, 0}},
    {"ASCII loses its last byte only", A::String, 3,
     {'a', 'b', 'c', 'd'}, {'a', 'b', 'c', 0}},
    {"bytes that are no character are cut one by one", A::String, 2,
     {'a', 0xFF, 0xFE}, {'a', 0xFF, 0}},
    {"a terminated text keeps its characters", A::String, 3,
     {0xE2, 0x82, 0xAC, 0}, {0xE2, 0x82, 0xAC, 0}},
    {"garbage after the terminator", A::String, 3,
     {'a', 0, 0xE2, 0x82}, {'a', 0, 0, 0}},
    {"wide text ending in a surrogate pair", A::WideString, 2,
     {'a', 0, 0x3D, 0xD8, 0x00, 0xDE}, {'a', 0, 0, 0, 0, 0}},
    {"fixed wide text", A::WideChar, 3,
     {'a', 0, 'b', 0, 0x3D, 0xD8, 0x00, 0xDE}, {'a', 0, 'b', 0, 0, 0, 0, 0}},
    {"a surrogate pair that fits", A::WideString, 3,
     {0x3D, 0xD8, 0x00, 0xDE, 'c', 0, 'd', 0}, {0x3D, 0xD8, 0x00, 0xDE, 'c', 0, 0, 0}},
    {"wide text of single units", A::WideString, 2,
     {'a', 0, 'b', 0, 'c', 0}, {'a', 0, 'b', 0, 0, 0}},
};
// clang-format on

TEST(StringGarbageTest, TextsWithoutTerminatorAreCutOnACharacterBoundary) {
  // Each case builds its own one-field manager, so the offset and record size depend only on that
  // case's type and size.
  for (const SlotCase& c : kSlots) {
    BaseFieldManager manager;
    FieldDef* f = manager.GetFieldDefs().AddCreated();
    f->SetName("s");
    f->SetFieldDefDataType(c.type, c.size);
    manager.RecalcFieldOffsets();
    // Checks the table itself: a case whose slot is not exactly the field's memory size would not
    // cover the field's bytes.
    ASSERT_EQ(static_cast<size_t>(f->MemoryDataSize()), c.slot.size()) << c.what;
    Bytes record(static_cast<size_t>(manager.MemoryRecordSize()));
    manager.InitRecordBuffer(record.data());
    // Field 0, the only field, is flagged as holding a value, so ClearStringGarbage sees text in
    // the slot and not NULL.
    SetFieldNull(false, 0, record.data());
    // The case's bytes are copied in after InitRecordBuffer, so they, and not the initial fill,
    // are what the clearing works on.
    std::copy(c.slot.begin(), c.slot.end(), record.begin() + f->MemoryOffset());
    manager.ClearStringGarbage(record.data());
    // The comparison runs from the slot to the end of the record, so it also needs the single
    // field's slot to be the record's last bytes.
    EXPECT_EQ(Bytes(record.begin() + f->MemoryOffset(), record.end()), c.expect) << c.what;
  }
}

}  // namespace
}  // namespace vov
