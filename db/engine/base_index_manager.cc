/*
 * Holds the index definitions of one table and the Index objects opened for them. Definitions are
 * loaded, saved or assigned as a whole list; OpenIndex builds an Index the first time it is asked
 * for and caches it. Record inserts, updates and deletes go to every index in definition order
 * through AllOrNothing, which undoes the indexes already done when one fails. Each step that
 * succeeds bumps that definition's table state and can copy back its root page. Temporary indexes
 * remember the record manager's table state they were built at, and are rebuilt when it differs.
 */
#include "db/engine/base_index_manager.h"

#include <algorithm>
#include <vector>

#include "db/engine/database_data.h"
#include "db/engine/meta_io.h"
#include "db/engine/table_cursor.h"
#include "db/engine/table_data.h"
#include "db/engine/table_errors.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// The cursor with its two buffers swapped: what undoes an index update.
class SwappedBuffersCursor : public TableCursor {
 public:
  // Forwards every call except the two buffers, which it swaps. An update run through it therefore
  // goes from the new values back to the old ones.
  explicit SwappedBuffersCursor(TableCursor& c) : c_(c) {}
  const std::string& TableName() const override { return c_.TableName(); }
  int32_t SessionID() const override { return c_.SessionID(); }
  int32_t IndexID() const override { return c_.IndexID(); }
  uint8_t* CurrentRecordBuffer() override { return c_.EditRecordBuffer(); }
  uint8_t* EditRecordBuffer() override { return c_.CurrentRecordBuffer(); }
  bool Inserting() const override { return c_.Inserting(); }
  PageItemID CurrentRecordID() const override { return c_.CurrentRecordID(); }
  void SetCurrentRecordID(PageItemID id) override { c_.SetCurrentRecordID(id); }
  bool FirstPosition() const override { return c_.FirstPosition(); }
  void SetFirstPosition(bool v) override { c_.SetFirstPosition(v); }
  bool LastPosition() const override { return c_.LastPosition(); }
  void SetLastPosition(bool v) override { c_.SetLastPosition(v); }
  bool InTransaction() const override { return c_.InTransaction(); }
  bool InBatchUpdate() const override { return c_.InBatchUpdate(); }
  bool HasRestrictedView() const override { return c_.HasRestrictedView(); }
  bool PassesRangeAndFilters(const uint8_t* r) override { return c_.PassesRangeAndFilters(r); }
  int32_t DistinctFieldCount() const override { return c_.DistinctFieldCount(); }
  RecordBitmap* Bitmap() override { return c_.Bitmap(); }

 private:
  TableCursor& c_;
};

// Runs `step` on every index in list order; when one fails, `undo` runs on those already done
// (latest first, failures of the undo swallowed: the first failure is what the caller sees).
template <typename Step, typename Undo>
void AllOrNothing(BaseIndexManager& m, Step step, Undo undo) {
  const IndexDefs& defs = m.GetIndexDefs();
  // The ids are taken before any step, so the undo revisits exactly the indexes that were stepped.
  std::vector<int32_t> ids;
  for (int i = 0; i < defs.DefCount(); ++i) ids.push_back(defs.Index(i)->ObjectID());
  size_t done = 0;
  try {
    // done counts the steps that finished. With three indexes and a failure on the second, done
    // stays 1: the undo runs on the first index only, and then the original exception is rethrown.
    for (; done < ids.size(); ++done) step(m.OpenIndex(ids[done]));
  } catch (...) {
    while (done > 0) {
      --done;
      try {
        undo(m.OpenIndex(ids[done]));
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace

BaseIndexManager::BaseIndexManager(TableData& table_data, IndexFactory factory)
    : table_data_(table_data), factory_(std::move(factory)) {}

BaseIndexManager::~BaseIndexManager() = default;

void BaseIndexManager::LoadMetadata(MetaReader& reader) {
  // Cached Index objects were opened from the old definitions, so they are dropped before new ones
  // are read.
  open_indexes_.clear();
  index_defs_.LoadFromStream(reader);
}

void BaseIndexManager::SaveMetadata(MetaWriter& writer) const { index_defs_.SaveToStream(writer); }

void BaseIndexManager::CreateIndexDefs(const IndexDefs& defs) {
  open_indexes_.clear();
  index_defs_.Assign(defs);
}

Index& BaseIndexManager::OpenIndex(int32_t index_id) {
  // Opened indexes are searched linearly first. Otherwise the definition is looked up, and an
  // unknown id raises kIndexNotFound.
  for (auto& index : open_indexes_)
    if (index->Def().ObjectID() == index_id) return *index;
  const IndexDef* def = index_defs_.GetDefByObjectId(index_id)
                            ? static_cast<IndexDef*>(index_defs_.GetDefByObjectId(index_id))
                            : nullptr;
  if (!def) throw Exception(err::kIndexNotFound, "Index not found");
  std::unique_ptr<Index> index = MakeIndex(*def);
  index->OpenIndex(*def);
  open_indexes_.push_back(std::move(index));
  return *open_indexes_.back();
}

std::unique_ptr<Index> BaseIndexManager::MakeIndex(const IndexDef& def) {
  // A temporary definition uses the temporary factory only if one is set; otherwise it falls back
  // to the regular factory.
  if (def.Temporary() && temporary_factory_) return temporary_factory_(*this);
  return factory_(*this);
}

void BaseIndexManager::CloseIndex(int32_t index_id) {
  std::erase_if(open_indexes_, [&](const auto& i) { return i->Def().ObjectID() == index_id; });
}

void BaseIndexManager::Install(int32_t index_id, std::unique_ptr<Index> index) {
  // Replaces any Index already opened under the same id.
  CloseIndex(index_id);
  open_indexes_.push_back(std::move(index));
}

int32_t BaseIndexManager::CreateIndex(TableCursor* cursor, const IndexDef& def) {
  // Without a cursor the work is done as session -2.
  const int32_t session_id = cursor ? cursor->SessionID() : -2;
  auto copy = std::make_unique<IndexDef>();
  copy->Assign(def);
  copy->SetObjectID(table_data_.Database().GetNewObjectId());
  const int32_t id = copy->ObjectID();
  // The definition is listed before the build and removed again if anything fails, so a failed
  // CreateIndex leaves the list as it was.
  IndexDef* listed = static_cast<IndexDef*>(index_defs_.InternalAdd(std::move(copy)));
  std::unique_ptr<Index> index = MakeIndex(*listed);
  bool built = false;
  try {
    index->CreateIndex(cursor, *listed);
    // built is set only once the build returns, so a build that throws is not dropped. A
    // uniqueness failure after it is dropped, with errors of that drop swallowed so the caller
    // sees the first failure.
    built = true;
    if (listed->Unique() || listed->Primary()) CheckBuiltIndexIsUnique(session_id, *index);
    // Copies back what the Index set on its definition while building.
    listed->Assign(index->Def());
  } catch (...) {
    if (built) {
      try {
        index->DropIndex(session_id);
      } catch (...) {
      }
    }
    index_defs_.Delete(index_defs_.GetDefNumberByObjectId(id));
    throw;
  }
  Install(id, std::move(index));
  return id;
}

void BaseIndexManager::CheckBuiltIndexIsUnique(int32_t session_id, Index& index) {
  BaseRecordManager* records = table_data_.RecordManager();
  // With fewer than two records there can be no duplicate.
  if (!records || records->RecordCount() < 2) return;
  const size_t size = static_cast<size_t>(records->RecordBufferSize());
  std::vector<uint8_t> previous(size), current(size);
  NavigationInfo info;
  IndexPositionCache cache;
  info.index_id = index.Def().ObjectID();
  info.first_position = true;
  info.get_record_mode = GetRecordMode::Next;
  info.record_buffer = previous.data();
  index.GetRecordBuffer(session_id, info, cache);
  const int32_t columns = index.Def().ColumnCount();
  // Walks the index in key order, reading into the two buffers in turn. Equal keys sit next to
  // each other in that order, so comparing each record with the one before it on all columns finds
  // any duplicate.
  while (info.get_record_result == GetRecordResult::OK) {
    info.record_buffer = current.data();
    info.get_record_mode = GetRecordMode::Next;
    index.GetRecordBuffer(session_id, info, cache);
    if (info.get_record_result != GetRecordResult::OK) break;
    if (index.CompareRecordBuffersByIndex(previous.data(), current.data(), columns) == 0) {
      if (index.Def().Primary())
        throw Exception(err::kPrimaryKeyDuplicate,
                        "Primary Key constraint '%s' violated. Duplicate found.",
                        {index.Def().Name()});
      throw Exception(err::kUniqueDuplicate, "Constraint unique '%s' violated. Duplicate found.",
                      {index.Def().Name()});
    }
    // After the swap, previous holds the record just read, and the next read overwrites the older
    // buffer.
    previous.swap(current);
  }
}

void BaseIndexManager::CreateIndexesByIndexDefs(int32_t session_id) {
  // Rebuilds every index as empty from its definition and copies the Index's definition values
  // back into the list.
  open_indexes_.clear();
  for (int i = 0; i < index_defs_.DefCount(); ++i) {
    IndexDef* def = index_defs_.Index(i);
    std::unique_ptr<Index> index = MakeIndex(*def);
    index->CreateEmptyIndex(session_id, *def);
    def->Assign(index->Def());
    open_indexes_.push_back(std::move(index));
  }
}

void BaseIndexManager::DropIndex(int32_t session_id, int32_t index_id) {
  // Order: the index storage is dropped, then the cached object, the temporary state and finally
  // the definition.
  OpenIndex(index_id).DropIndex(session_id);
  CloseIndex(index_id);
  temporary_index_states_.erase(index_id);
  index_defs_.Delete(index_defs_.GetDefNumberByObjectId(index_id));
}

void BaseIndexManager::EmptyIndex(int32_t session_id, int32_t index_id) {
  OpenIndex(index_id).EmptyIndex(session_id);
  // Closing makes the next OpenIndex reopen the index from its definition.
  CloseIndex(index_id);
}

void BaseIndexManager::DropAllIndexes(int32_t session_id) {
  while (index_defs_.DefCount() > 0) DropIndex(session_id, index_defs_.Index(0)->ObjectID());
}

void BaseIndexManager::EmptyAllIndexes(int32_t session_id) {
  for (int i = 0; i < index_defs_.DefCount(); ++i)
    EmptyIndex(session_id, index_defs_.Index(i)->ObjectID());
}

void BaseIndexManager::DropTemporaryIndexes(int32_t session_id) {
  // Goes backwards because DropIndex deletes the definition, which would shift the entries after
  // it.
  for (int i = index_defs_.DefCount() - 1; i >= 0; --i)
    if (index_defs_.Index(i)->Temporary()) DropIndex(session_id, index_defs_.Index(i)->ObjectID());
}

void BaseIndexManager::InsertRecord(TableCursor& cursor) {
  AllOrNothing(
      *this,
      [&](Index& index) {
        // The root is taken before the insert so that a change of root caused by the insert can be
        // copied into the listed definition.
        const int32_t root = index.Def().RootPageNo();
        index.InsertRecord(cursor);
        IndexDef* def =
            static_cast<IndexDef*>(index_defs_.GetDefByObjectId(index.Def().ObjectID()));
        def->SetTableState(def->TableState() + 1);
        if (index.Def().RootPageNo() != root) def->SetRootPageNo(index.Def().RootPageNo());
      },
      [&](Index& index) { index.DeleteRecord(cursor); });
}

void BaseIndexManager::UpdateRecord(TableCursor& cursor, bool before_new_record_is_stored) {
  SwappedBuffersCursor swapped(cursor);
  AllOrNothing(
      *this,
      [&](Index& index) {
        index.UpdateRecord(cursor, before_new_record_is_stored);
        // The table state and root are recorded only on the call made after the new record is
        // stored, not on the earlier one.
        if (!before_new_record_is_stored) {
          IndexDef* def =
              static_cast<IndexDef*>(index_defs_.GetDefByObjectId(index.Def().ObjectID()));
          def->SetTableState(def->TableState() + 1);
          def->SetRootPageNo(index.Def().RootPageNo());
        }
      },
      // Removing the old key is undone by adding it back, and the other way round.
      [&](Index& index) { index.UpdateRecord(swapped, !before_new_record_is_stored); });
}

void BaseIndexManager::UndoUpdateRecord(TableCursor& cursor, bool before_new_record_is_stored) {
  SwappedBuffersCursor swapped(cursor);
  // Unlike UpdateRecord, this has no undo of its own: a failure stops part way through and
  // propagates.
  for (int i = 0; i < index_defs_.DefCount(); ++i)
    OpenIndex(index_defs_.Index(i)->ObjectID()).UpdateRecord(swapped, !before_new_record_is_stored);
}

void BaseIndexManager::DeleteRecord(TableCursor& cursor) {
  NavigationInfo info;
  // Reads the stored record into the cursor's current buffer, which the index deletes then use. If
  // the record cannot be read, no index is touched.
  info.get_record_mode = GetRecordMode::Current;
  info.record_id = cursor.CurrentRecordID();
  info.record_buffer = cursor.CurrentRecordBuffer();
  table_data_.RecordManager()->GetRecordBuffer(cursor.SessionID(), info);
  if (info.get_record_result != GetRecordResult::OK) return;
  AllOrNothing(
      *this,
      [&](Index& index) {
        index.DeleteRecord(cursor);
        IndexDef* def =
            static_cast<IndexDef*>(index_defs_.GetDefByObjectId(index.Def().ObjectID()));
        def->SetTableState(def->TableState() + 1);
      },
      [&](Index& index) { index.InsertRecord(cursor); });
}

void BaseIndexManager::SetTemporaryIndexState(int32_t index_id, int64_t table_state) {
  // Records the table state at which this temporary index was last known to be current.
  temporary_index_states_[index_id] = table_state;
}

void BaseIndexManager::AdvanceTemporaryIndexStates(int64_t state_before, int64_t state_after) {
  // Indexes that were current at state_before are marked current at state_after, so the next
  // synchronization does not rebuild them.
  for (auto& [id, state] : temporary_index_states_)
    if (state == state_before) state = state_after;
}

bool BaseIndexManager::SynchronizeTemporaryIndexes(TableCursor& cursor) {
  // A nested call made while a synchronization is running returns false at once. The flag is
  // cleared on both the normal and the exception path. The result is true if any index was
  // rebuilt.
  if (synchronizing_temporary_indexes_ || !table_data_.RecordManager()) return false;
  synchronizing_temporary_indexes_ = true;
  bool changed = false;
  try {
    const int64_t current = table_data_.RecordManager()->TableState();
    for (int i = 0; i < index_defs_.DefCount(); ++i) {
      const IndexDef* def = index_defs_.Index(i);
      if (!def->Temporary()) continue;
      auto it = temporary_index_states_.find(def->ObjectID());
      if (it != temporary_index_states_.end() && it->second == current) continue;
      OpenIndex(def->ObjectID()).RebuildTemporaryIndex(cursor);
      temporary_index_states_[def->ObjectID()] = current;
      changed = true;
    }
  } catch (...) {
    synchronizing_temporary_indexes_ = false;
    throw;
  }
  synchronizing_temporary_indexes_ = false;
  return changed;
}

void BaseIndexManager::GetRecordBuffer(int32_t session_id, NavigationInfo& info,
                                       IndexPositionCache* cache) {
  Index& index = OpenIndex(info.index_id);
  IndexPositionCache scratch_cache;
  if (cache == nullptr) cache = &scratch_cache;
  // Moving to the first or last position goes straight to the index. Otherwise the record at
  // info.record_id is probed first.
  if (info.first_position || info.last_position) {
    index.GetRecordBuffer(session_id, info, *cache);
    return;
  }
  NavigationInfo probe = info;
  // The probe reads into a scratch buffer, so the caller's buffer is not touched. If the record
  // still exists, navigation starts from it; otherwise it starts from the closest key.
  std::vector<uint8_t> scratch(
      static_cast<size_t>(table_data_.RecordManager()->RecordBufferSize()));
  probe.get_record_mode = GetRecordMode::Current;
  probe.record_buffer = scratch.data();
  table_data_.RecordManager()->GetRecordBuffer(session_id, probe);
  if (probe.get_record_result == GetRecordResult::OK)
    index.GetRecordBuffer(session_id, info, *cache);
  else
    index.GetClosestRecordBuffer(session_id, info, *cache);
}

void BaseIndexManager::RememberRecordOnly(int32_t index_id, IndexPositionCache& cache,
                                          PageItemID id, const uint8_t* record) {
  OpenIndex(index_id).RememberRecordOnly(cache, id, record);
}

void BaseIndexManager::RenameField(const std::string& field_name,
                                   const std::string& new_field_name) {
  // Field names are matched without regard to case by comparing their UTF-8 upper-case forms.
  const std::string upper = UpperCaseUtf8(field_name);
  for (int i = 0; i < index_defs_.DefCount(); ++i) {
    IndexDef* def = index_defs_.Index(i);
    for (int c = 0; c < def->ColumnCount(); ++c)
      if (UpperCaseUtf8(def->Column(c).field_name) == upper)
        def->Column(c).field_name = new_field_name;
  }
  // Reopens each opened index with its renamed definition so it sees the new field names.
  for (auto& index : open_indexes_) {
    const IndexDef* def =
        static_cast<IndexDef*>(index_defs_.GetDefByObjectId(index->Def().ObjectID()));
    if (def) index->OpenIndex(*def);
  }
}

}  // namespace vov
