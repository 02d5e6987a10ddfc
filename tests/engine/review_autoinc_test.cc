// Values supplied for an auto-increment field move its counter on in the direction it counts,
// so that no value handed out afterwards repeats one already stored.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/engine/field_manager.h"
#include "db/engine/record_layout.h"
#include "db/platform/byte_io.h"

namespace vov {
namespace {

using A = AdvancedFieldType;

// Inserts records into one auto-increment INTEGER field: a number is supplied, a blank is
// generated. Answers the stored values in order.
std::vector<int32_t> Insert(int64_t increment, int64_t initial,
                            const std::vector<const char*>& rows) {
  BaseFieldManager manager;
  FieldDef* f = manager.GetFieldDefs().AddCreated();
  f->SetName("id");
  f->SetObjectID(1);
  f->SetFieldDefDataType(A::AutoIncInteger, 0);
  f->SetAutoincIncrement(increment);
  f->SetAutoincInitialValue(initial);
  manager.RecalcFieldOffsets();
  manager.InitLastAutoIncValues();
  std::vector<int32_t> stored;
  std::vector<uint8_t> record(static_cast<size_t>(manager.MemoryRecordSize()));
  for (const char* row : rows) {
    manager.InitRecordBuffer(record.data());
    if (*row != '\0') {
      uint8_t value[4];
      StoreLE<int32_t>(value, std::stoi(row));
      manager.SetFieldData(0, value, record.data());
    }
    manager.ApplyAutoincsToRecordBuffer(nullptr, record.data());
    stored.push_back(LoadLE<int32_t>(record.data() + f->MemoryOffset()));
  }
  return stored;
}

TEST(ReviewAutoincTest, SuppliedValuesMoveTheCounterOnInItsDirection) {
  struct Case {
    const char* what;
    int64_t increment;
    std::vector<const char*> rows;
    std::vector<int32_t> stored;
  };
  const Case cases[] = {
      {"up, a value ahead", 5, {"", "", "50", ""}, {5, 10, 50, 55}},
      {"up, a value behind", 5, {"", "", "0", ""}, {5, 10, 0, 15}},
      {"down, a value behind", -5, {"", "", "0", ""}, {-5, -10, 0, -15}},
      {"down, a value ahead", -5, {"", "", "-50", ""}, {-5, -10, -50, -55}},
      {"down, a value above the start", -5, {"20", "", ""}, {20, -5, -10}},
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> stored = Insert(c.increment, 0, c.rows);
    EXPECT_EQ(stored, c.stored) << c.what;
    EXPECT_EQ(std::set<int32_t>(stored.begin(), stored.end()).size(), stored.size()) << c.what;
  }
}

}  // namespace
}  // namespace vov
