#pragma once
// An index kept as a sorted vector, for testing table data without B-trees: the same contract,
// an obvious implementation, and a switch that makes the N-th change fail like a failed write.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "db/engine/base_index_manager.h"
#include "db/engine/index.h"

namespace vov::testing {

// Counts index changes (insert, delete, update) across every model index; the change numbered
// `fail_at` (1-based) raises 30999 instead of happening. 0 = never.
struct IndexFailureInjector {
  static int64_t fail_at;
  static int64_t changes;
  static void Reset(int64_t at = 0) {
    fail_at = at;
    changes = 0;
  }
};

class ModelIndex : public Index {
 public:
  struct Entry {
    std::vector<uint8_t> record;
    PageItemID id;
  };

  explicit ModelIndex(BaseIndexManager& manager) : Index(manager) {}

  void CreateIndex(TableCursor* cursor, const IndexDef& def) override;
  void DropIndex(int32_t session_id) override;
  void EmptyIndex(int32_t session_id) override;
  void OpenIndex(const IndexDef& def) override;
  void RebuildTemporaryIndex(TableCursor& cursor) override;
  // The model keeps no positions: `cache` only learns the record reached.
  void GetRecordBuffer(int32_t session_id, NavigationInfo& info,
                       IndexPositionCache& cache) override;
  void GetClosestRecordBuffer(int32_t session_id, NavigationInfo& info,
                              IndexPositionCache& cache) override;
  int64_t GetRecNoByRecordID(int32_t session_id, PageItemID record_id,
                             const uint8_t* record) override;
  bool GetRecordIDByRecNo(int32_t session_id, int64_t rec_no, PageItemID* record_id) override;
  int CompareRecordBuffersByIndex(const uint8_t* record1, const uint8_t* record2,
                                  int32_t field_count) override;
  void SetPartialCompare(const uint8_t* key_record_buffer, bool partial_compare) override;
  // The exact count: the model has no tree to estimate from.
  int64_t GetApproxRangeRecordCount(int32_t session_id, int64_t table_record_count,
                                    const IndexRangeBound& c1, const IndexRangeBound& c2) override;
  std::unique_ptr<IndexSearchState> CreateSearchInfo() override;
  bool FindRecord(int32_t session_id, bool restart, bool go_forward, const IndexRangeBound* start,
                  const IndexRangeBound* end, const uint8_t* record_buffer, PageItemID* record_id,
                  IndexSearchState* search_info) override;
  bool CanInsertRecord(int32_t session_id, const uint8_t* record) override;
  bool CanUpdateRecord(int32_t session_id, const uint8_t* old_record,
                       const uint8_t* new_record) override;
  void InsertRecord(TableCursor& cursor) override;
  void DeleteRecord(TableCursor& cursor) override;
  void UpdateRecord(TableCursor& cursor, bool before_new_record_is_stored) override;
  int32_t GetMaxEntriesPerPage() override { return 64; }

  // The entries of an index, in order, wherever its object is.
  static std::vector<Entry>& Entries(const void* table, int32_t index_id);
  static void Forget(const void* table);

 private:
  std::vector<Entry>& Own();
  void Change();
  void Add(const uint8_t* record, PageItemID id);
  void Remove(PageItemID id);
  int CompareEntries(const uint8_t* r1, PageItemID id1, const uint8_t* r2, PageItemID id2);
  void ReadRecord(int32_t session_id, PageItemID id, NavigationInfo& info);
  // The first (`first`) or last entry whose key satisfies `bound`; -1 when none does.
  int64_t FindByCondition(bool first, const IndexRangeBound& bound);
  int64_t PositionOf(PageItemID id);

  std::vector<int32_t> compare_lengths_;  // per column, characters; -1 whole values
};

IndexFactory ModelIndexFactory();

}  // namespace vov::testing
