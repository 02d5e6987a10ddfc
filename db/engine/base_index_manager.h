#pragma once
// The indexes of one table: their definitions, the open index objects, and the upkeep of every
// index when a record is inserted, updated or deleted. The engine decides what an index object
// is (the index layer lies above this one), through the factory it hands over.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/index.h"
#include "db/engine/index_def.h"

namespace vov {

class MetaReader;
class MetaWriter;
class TableData;

using IndexFactory = std::function<std::unique_ptr<Index>(BaseIndexManager& manager)>;

class BaseIndexManager {
 public:
  // The table data owns the manager and outlives it.
  BaseIndexManager(TableData& table_data, IndexFactory factory);
  virtual ~BaseIndexManager();
  BaseIndexManager(const BaseIndexManager&) = delete;
  BaseIndexManager& operator=(const BaseIndexManager&) = delete;

  virtual void LoadMetadata(MetaReader& reader);
  virtual void SaveMetadata(MetaWriter& writer) const;
  virtual void CreateIndexDefs(const IndexDefs& defs);

  IndexDefs& GetIndexDefs() { return index_defs_; }
  const IndexDefs& GetIndexDefs() const { return index_defs_; }
  TableData& GetTableData() { return table_data_; }
  // Temporary indexes come from this factory instead: a table kept in a shared file builds them
  // in pages of its own process, never in the file.
  void SetTemporaryIndexFactory(IndexFactory factory) { temporary_factory_ = std::move(factory); }

  // The open index of that object ID, opened on first use; 20018 for an unknown ID.
  Index& OpenIndex(int32_t index_id);
  void CloseIndex(int32_t index_id);

  // Adds a copy of the definition with a new object ID and builds it over the table's records.
  // A unique or primary index over duplicate keys is not installed: 30320 / 30319. Any failure
  // leaves neither definition nor index behind. Returns the new object ID.
  int32_t CreateIndex(TableCursor* cursor, const IndexDef& def);
  // Builds every listed index, empty (a new table). Definitions take the built root pages.
  void CreateIndexesByIndexDefs(int32_t session_id);
  void DropIndex(int32_t session_id, int32_t index_id);
  void EmptyIndex(int32_t session_id, int32_t index_id);
  void DropAllIndexes(int32_t session_id);
  void EmptyAllIndexes(int32_t session_id);
  void DropTemporaryIndexes(int32_t session_id);

  // Each of these changes every index or none: when one index fails, the indexes already
  // changed are put back before the failure is raised again.
  void InsertRecord(TableCursor& cursor);
  void UpdateRecord(TableCursor& cursor, bool before_new_record_is_stored);
  // Takes back a whole UpdateRecord stage that succeeded on every index.
  void UndoUpdateRecord(TableCursor& cursor, bool before_new_record_is_stored);
  // Re-reads the stored record into the cursor's buffer first; a record that is gone is left.
  void DeleteRecord(TableCursor& cursor);

  // Temporary indexes: the record manager state each one reflects (its definition's counter
  // is too narrow for the process-wide state).
  void SetTemporaryIndexState(int32_t index_id, int64_t table_state);
  // After a change made through every index: the temporary indexes that reflected
  // `state_before` now reflect `state_after`.
  void AdvanceTemporaryIndexStates(int64_t state_before, int64_t state_after);
  // Rebuilds every temporary index that does not reflect the table's current state; true when
  // one was rebuilt.
  bool SynchronizeTemporaryIndexes(TableCursor& cursor);

  // Navigation in the order of info.index_id, starting from and leaving the record reached in
  // `cache` (none: a search of the index at every step).
  void GetRecordBuffer(int32_t session_id, NavigationInfo& info,
                       IndexPositionCache* cache = nullptr);
  // Index::RememberRecordOnly of the index `index_id`.
  void RememberRecordOnly(int32_t index_id, IndexPositionCache& cache, PageItemID id,
                          const uint8_t* record);
  void RenameField(const std::string& field_name, const std::string& new_field_name);

 private:
  // Raises 30320 (30319 for a primary index) when two neighbours in the index have equal keys.
  void CheckBuiltIndexIsUnique(int32_t session_id, Index& index);
  void Install(int32_t index_id, std::unique_ptr<Index> index);
  std::unique_ptr<Index> MakeIndex(const IndexDef& def);

  TableData& table_data_;
  IndexFactory factory_;
  IndexFactory temporary_factory_;  // empty: the one factory makes every index
  IndexDefs index_defs_;
  std::vector<std::unique_ptr<Index>> open_indexes_;
  bool synchronizing_temporary_indexes_ = false;
  std::map<int32_t, int64_t> temporary_index_states_;  // index ID -> record manager state
};

}  // namespace vov
