// The place of a record that is not in the index: the first entry at or after its key and
// reference, where records that vanished under a cursor are looked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "db/index/btree_record_index.h"
#include "tests/index/support/index_fixture.h"
#include "tests/index/support/memory_page_manager.h"

namespace vov {
namespace {

using testing::DefineIndex;
using testing::MemoryPageManager;
using testing::TestTable;

// (k, s, item): the full order of the index, the reference last.
using Entry = std::tuple<int64_t, std::string, uint16_t>;

// Small pages and a key cut at 20 bytes of texts that share their first 25: a tree of several
// levels where most comparisons tie on the kept bytes.
TEST(RecordIndexClosestTest, FirstEntryAtOrAfterAnAbsentRecord) {
  MemoryPageManager pm(512, 40);
  TestTable table({{"k", AdvancedFieldType::Integer, 0}, {"s", AdvancedFieldType::String, 40}});
  IndexDef def;
  DefineIndex(def, {{"k"}, {"s"}});
  BTreeRecordIndex index(pm, &table.Fields(), &table);
  index.CreateIndex(0, def);
  const std::string prefix(25, 'p');
  std::mt19937 rng(17);
  auto random_entry = [&](uint16_t item) {
    return Entry{static_cast<int64_t>(rng() % 3), prefix + std::string(rng() % 3, 'a' + rng() % 2),
                 item};
  };
  std::vector<Entry> model;
  for (uint16_t item = 0; item < 400; item += 2) {  // odd items stay free for probes
    Entry e = random_entry(item);
    auto ref = table.Store(1, item, table.MakeRecord({std::get<0>(e), std::get<1>(e)}));
    index.InsertRecord(0, table.Record(ref).data(), ref.data());
    model.push_back(e);
  }
  std::sort(model.begin(), model.end());
  for (int probe = 0; probe < 300; ++probe) {
    // Half the probes are absent records, half are entries of the index.
    Entry e = probe % 2 ? random_entry(static_cast<uint16_t>(1 + 2 * (rng() % 200)))
                        : model[rng() % model.size()];
    SCOPED_TRACE(::testing::Message()
                 << std::get<0>(e) << " " << std::get<1>(e) << " " << std::get<2>(e));
    std::vector<uint8_t> record = table.MakeRecord({std::get<0>(e), std::get<1>(e)});
    uint8_t reference[kRecordReferenceSize];
    StoreRecordReference(1, std::get<2>(e), reference);
    KeyPath position;
    const bool found = index.GetIndexPositionOrNext(0, reference, record.data(), &position);
    const auto expected = std::lower_bound(model.begin(), model.end(), e);
    ASSERT_EQ(found, expected != model.end());
    if (!found) continue;
    uint8_t at[kRecordReferenceSize];
    index.GetRecordIDByIndexPosition(0, position, at);
    EXPECT_EQ(at[4] | (at[5] << 8), std::get<2>(*expected));
  }
}

}  // namespace
}  // namespace vov
