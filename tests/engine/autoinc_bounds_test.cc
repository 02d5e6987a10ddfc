// Auto-increment counters that run out of values: in either direction the sequence raises or,
// when cycled, restarts; it never wraps around in its storage type. Values supplied for the field
// move its counter on in the direction it counts, so no value handed out afterwards repeats one
// already stored.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/engine/field_manager.h"
#include "db/engine/record_layout.h"
#include "db/platform/byte_io.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

using A = AdvancedFieldType;

// Native error codes the field manager raises when the next value would pass the upper or lower
// bound; CodeOf reports them, and 0 means no error.
constexpr int32_t kMaxExceeded = 20160;
constexpr int32_t kMinExceeded = 20161;

// One auto-increment field's settings and the expected result of each successive GetNextAutoinc
// call on it.
struct Sequence {
  const char* name;
  A type;
  int64_t increment;
  int64_t initial;
  int64_t min;  // 0 = the default, no declared lower bound
  int64_t max;  // 0 = no declared upper bound
  bool cycled;
  // What each GetNextAutoinc gives: a value, or the error code when `error` is set.
  struct Step {
    int64_t value;
    // When nonzero the call must raise this code and `value` is not checked; when 0 the call must
    // answer `value`.
    int32_t error;
  };
  std::vector<Step> steps;
};

// The first value is initial plus increment: "word down" starts at 65535, steps -40000 and gives
// 25535, and the next step would go below 0, so it raises. In "cycled down restarts at the
// maximum" the counter goes from 1 to 0, then to the declared minimum -1, then restarts at the
// declared maximum 3. Without a declared maximum, the cycled shortint restarts at 127 and then
// gives 127 - 100 = 27.
const Sequence kSequences[] = {
    {"shortint down by 100",
     A::AutoIncShortint,
     -100,
     0,
     0,
     0,
     false,
     {{-100, 0}, {0, kMinExceeded}, {0, kMinExceeded}}},
    {"byte down from 0", A::AutoIncByte, -100, 0, 0, 0, false, {{0, kMinExceeded}}},
    {"byte down to 0", A::AutoIncByte, -1, 2, 0, 0, false, {{1, 0}, {0, 0}, {0, kMinExceeded}}},
    {"word down", A::AutoIncWord, -40000, 65535, 0, 0, false, {{25535, 0}, {0, kMinExceeded}}},
    {"smallint down", A::AutoIncSmallint, -20000, 0, 0, 0, false, {{-20000, 0}, {0, kMinExceeded}}},
    {"integer down",
     A::AutoInc,
     -2000000000,
     0,
     0,
     0,
     false,
     {{-2000000000, 0}, {0, kMinExceeded}}},
    {"cardinal down", A::AutoIncCardinal, -1, 1, 0, 0, false, {{0, 0}, {0, kMinExceeded}}},
    {"largeint down past the 64-bit range",
     A::AutoIncLargeint,
     -1,
     INT64_MIN + 1,
     0,
     0,
     false,
     {{INT64_MIN, 0}, {0, kMinExceeded}}},
    {"declared minimum",
     A::AutoIncInteger,
     -5,
     0,
     -10,
     0,
     false,
     {{-5, 0}, {-10, 0}, {0, kMinExceeded}}},
    {"cycled down restarts at the maximum",
     A::AutoIncInteger,
     -1,
     1,
     -1,
     3,
     true,
     {{0, 0}, {-1, 0}, {3, 0}, {2, 0}}},
    {"cycled down without a declared maximum",
     A::AutoIncShortint,
     -100,
     0,
     0,
     0,
     true,
     {{-100, 0}, {127, 0}, {27, 0}}},
    // Upward sequences keep their bounds.
    {"shortint up", A::AutoIncShortint, 100, 0, 0, 0, false, {{100, 0}, {0, kMaxExceeded}}},
    {"up, cycled", A::AutoIncInteger, 1, 0, 1, 2, true, {{1, 0}, {2, 0}, {1, 0}}},
    // Values the slot cannot hold are never handed out, whatever the direction.
    {"down from above the slot's range",
     A::AutoIncShortint,
     -1,
     200,
     0,
     0,
     false,
     {{0, kMaxExceeded}}},
    {"a cycled restart the slot cannot hold",
     A::AutoIncShortint,
     1,
     127,
     -1000,
     0,
     true,
     {{0, kMaxExceeded}}},
};

// Builds a manager holding a single field "id" with the sequence's settings. Offsets are
// recalculated and the last-value counters initialised only after every setting is in place.
struct OneField {
  BaseFieldManager manager;
  explicit OneField(const Sequence& s) {
    FieldDef* f = manager.GetFieldDefs().AddCreated();
    f->SetName("id");
    f->SetObjectID(1);
    f->SetFieldDefDataType(s.type, 0);
    f->SetAutoincIncrement(s.increment);
    f->SetAutoincInitialValue(s.initial);
    f->SetAutoincMinValue(s.min);
    f->SetAutoincMaxValue(s.max);
    f->SetAutoincCycled(s.cycled);
    manager.RecalcFieldOffsets();
    manager.InitLastAutoIncValues();
  }
};

TEST(AutoincBoundsTest, SequencesStopOrRestartAtTheirBounds) {
  for (const Sequence& s : kSequences) {
    OneField t(s);
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Sequence::Step& step = s.steps[i];
      int64_t got = 0;
      // got keeps 0 when the call raises, so the value is compared only for steps that expect no
      // error.
      const int32_t code = CodeOf([&] { got = t.manager.GetNextAutoinc(nullptr, 0); });
      EXPECT_EQ(code, step.error) << s.name << ", step " << i;
      if (step.error == 0) {
        EXPECT_EQ(got, step.value) << s.name << ", step " << i;
      }
    }
  }
}

TEST(AutoincBoundsTest, RunningOutNamesTheFieldAndStoresNothing) {
  const Sequence& down = kSequences[0];
  OneField t(down);
  const int32_t size = t.manager.MemoryRecordSize();
  std::vector<uint8_t> first(static_cast<size_t>(size)), second(static_cast<size_t>(size));
  t.manager.InitRecordBuffer(first.data());
  t.manager.InitRecordBuffer(second.data());
  t.manager.ApplyAutoincsToRecordBuffer(nullptr, first.data());
  // The test reads the one-byte shortint value from byte 1 of the record buffer, right after the
  // first value, -100, is applied.
  EXPECT_EQ(static_cast<int8_t>(first[1]), -100);
  try {
    t.manager.ApplyAutoincsToRecordBuffer(nullptr, second.data());
    ADD_FAILURE() << "the second value of a shortint counting down by 100 was handed out";
  } catch (const Exception& e) {
    EXPECT_EQ(e.NativeError(), kMinExceeded);
    EXPECT_NE(std::string(e.what()).find("Autoinc min value exceeded for field 'id'"),
              std::string::npos)
        << e.what();
  }
  // The refused second value leaves the field null and its data byte zero, so running out writes
  // nothing into the record.
  EXPECT_TRUE(IsFieldNull(0, second.data()));
  EXPECT_EQ(second[1], 0);
}


// Inserts records into one auto-increment INTEGER field: a number is supplied, a blank is
// generated. Answers the stored values in order.
std::vector<int32_t> Insert(int64_t increment, int64_t initial,
                            const std::vector<const char*>& rows) {
  // An unnamed sequence with no bounds, no cycling and no expected steps; only its increment and
  // initial value matter here.
  OneField t({"", A::AutoIncInteger, increment, initial, 0, 0, false, {}});
  BaseFieldManager& manager = t.manager;
  const FieldDef* f = manager.GetFieldDefs().Field(0);
  std::vector<int32_t> stored;
  std::vector<uint8_t> record(static_cast<size_t>(manager.MemoryRecordSize()));
  for (const char* row : rows) {
    manager.InitRecordBuffer(record.data());
    // An empty row leaves the field blank, so ApplyAutoincsToRecordBuffer generates its value; a
    // nonempty row is parsed and stored as a little-endian int32.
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

TEST(AutoincSuppliedValueTest, SuppliedValuesMoveTheCounterOnInItsDirection) {
  struct Case {
    const char* what;
    int64_t increment;
    std::vector<const char*> rows;
    std::vector<int32_t> stored;
  };
  // A supplied value behind the counter leaves it where it was: counting up by 5, rows 5 and 10
  // are followed by a supplied 0, and the next generated value is 15. Counting down, a supplied 20
  // is behind, so the counter still gives -5 and then -10.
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
    // Turning the stored values into a set drops duplicates, so equal sizes show that no generated
    // value repeats one already stored.
    EXPECT_EQ(std::set<int32_t>(stored.begin(), stored.end()).size(), stored.size()) << c.what;
  }
}

}  // namespace
}  // namespace vov
