/*
 * Bridges the table's cursor navigation to a B-tree of index entries whose references are the
 * stored bytes of a record's PageItemID. Fill builds the tree from every table record, and
 * InsertRecord, DeleteRecord and UpdateRecord keep it in step. GetRecordBuffer answers first,
 * last, next, prior and current moves by finding the entry of the cursor's record and stepping
 * from it. Every tree change renews `tree_version_` from a process-wide counter. A path remembered
 * in a caller's cache, or from the last FindRecord hit, is reused only while that version, the
 * table state and the record id still match.
 */
#include "db/index/btree_index.h"

#include <atomic>
#include <cstring>

#include "db/engine/field_manager.h"
#include "db/engine/table_cursor.h"
#include "db/engine/table_data.h"
#include "db/engine/table_errors.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// The session used when CreateIndex gets no cursor; in that case the tree is created but never
// filled.
constexpr int32_t kNoSession = -2;

// Throws 20045 when the table has no field manager, so a BTreeIndex is never built without field
// definitions.
const FieldDefs* TableFields(BaseIndexManager& manager) {
  BaseFieldManager* fields = manager.GetTableData().FieldManager();
  if (fields == nullptr) throw Exception(20045, "Pointer is nil");
  return &fields->GetFieldDefs();
}

// A record id in the byte form the tree keeps as an entry's reference; PageItemID::Load turns such
// bytes back into an id.
struct StoredReference {
  explicit StoredReference(PageItemID id) { id.Store(bytes); }
  uint8_t bytes[PageItemID::kStoredSize];
};

// Shared by every BTreeIndex, so a version is never handed out twice in the process; the first
// value is 1, which means a default-initialised version of 0 never matches.
uint64_t NextTreeVersion() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

struct SearchState : IndexSearchState {
  IndexSearchInfo info;
};

}  // namespace

// A cache entry is usable only while `tree_version` equals the index's current version. `record`
// also lets later calls recognise the record after the tree has changed.
struct BTreeIndex::CachedPosition : IndexPosition {
  KeyPath path;
  uint64_t tree_version = 0;
  std::vector<uint8_t> record;  // the record at the position, as it was read
};

BTreeIndex::BTreeIndex(BaseIndexManager& manager, PageManager& page_manager)
    : Index(manager),
      records_index_(page_manager, TableFields(manager), this),
      tree_version_(NextTreeVersion()) {}

// Called before each change to the tree and whenever the definition is copied, so every path
// remembered before it stops matching.
void BTreeIndex::TreeChanged() { tree_version_ = NextTreeVersion(); }

BaseRecordManager& BTreeIndex::Records() {
  BaseRecordManager* records = Manager().GetTableData().RecordManager();
  if (records == nullptr) throw Exception(20045, "Pointer is nil");
  return *records;
}

// True only when the record manager returns OK for `id` in Current mode; the record bytes land in
// `buffer`.
bool BTreeIndex::ReadRecord(int32_t session_id, PageItemID id, uint8_t* buffer) {
  NavigationInfo read;
  read.get_record_mode = GetRecordMode::Current;
  read.record_id = id;
  read.record_buffer = buffer;
  Records().GetRecordBuffer(session_id, read);
  return read.get_record_result == GetRecordResult::OK;
}

bool BTreeIndex::ReadRecordForIndex(int32_t session_id, const uint8_t* reference,
                                    uint8_t* record_buffer) {
  return ReadRecord(session_id, PageItemID::Load(reference), record_buffer);
}

// Records are only loaded when a cursor is given. Duplicates are rejected during the fill for
// unique and primary indexes.
void BTreeIndex::CreateIndex(TableCursor* cursor, const IndexDef& def) {
  CopyDef(def);
  TreeChanged();
  const int32_t session_id = cursor ? cursor->SessionID() : kNoSession;
  records_index_.CreateIndex(session_id, Def());
  if (cursor == nullptr) return;
  try {
    Fill(session_id, Def().Unique() || Def().Primary());
  } catch (...) {
    // A half-built tree is of no use to anyone: its pages go before the failure is raised.
    try {
      // A failure of the drop itself is swallowed, so the error that is rethrown is the one from
      // the fill.
      records_index_.DropIndex(session_id);
    } catch (...) {
    }
    Def().SetRootPageNo(-1);
    throw;
  }
}

void BTreeIndex::CreateEmptyIndex(int32_t session_id, const IndexDef& def) {
  CopyDef(def);
  TreeChanged();
  records_index_.CreateIndex(session_id, Def());
}

// Reads records with Next from the first position until any result other than OK. With `unique`,
// each record is tested before it is inserted, so the first duplicate raises the primary or unique
// error with the earlier records already in the tree.
void BTreeIndex::Fill(int32_t session_id, bool unique) {
  BaseRecordManager& records = Records();
  if (records.RecordCount() == 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(records.RecordBufferSize()));
  NavigationInfo info;
  info.first_position = true;
  info.get_record_mode = GetRecordMode::Next;
  info.record_buffer = buffer.data();
  for (;;) {
    records.GetRecordBuffer(session_id, info);
    if (info.get_record_result != GetRecordResult::OK) break;
    info.first_position = false;
    if (unique && !records_index_.CanInsertRecord(session_id, buffer.data())) {
      if (Def().Primary()) {
        throw Exception(err::kPrimaryKeyDuplicate,
                        "Primary Key constraint '%s' violated. Duplicate found.", {Def().Name()});
      }
      throw Exception(err::kUniqueDuplicate, "Constraint unique '%s' violated. Duplicate found.",
                      {Def().Name()});
    }
    StoredReference reference(info.record_id);
    records_index_.InsertRecord(session_id, buffer.data(), reference.bytes);
  }
}

void BTreeIndex::DropIndex(int32_t session_id) {
  TreeChanged();
  records_index_.DropIndex(session_id);
  Def().SetRootPageNo(-1);
}

void BTreeIndex::EmptyIndex(int32_t session_id) {
  TreeChanged();
  records_index_.EmptyIndex(session_id);
}

void BTreeIndex::OpenIndex(const IndexDef& def) {
  CopyDef(def);
  TreeChanged();
  records_index_.OpenIndex(Def());
}

// Reloads every record without the duplicate test.
void BTreeIndex::RebuildTemporaryIndex(TableCursor& cursor) {
  EmptyIndex(cursor.SessionID());
  Fill(cursor.SessionID(), false);
}

// Saves everything Cached later compares: path, tree version, index id, record id and table state.
// It also copies RecordBufferSize bytes of the record.
void BTreeIndex::Remember(const KeyPath& position, PageItemID id, const uint8_t* record,
                          IndexPositionCache& cache) {
  // The cache's own position object is refilled: a scan remembers every record it reaches.
  auto* cached = dynamic_cast<CachedPosition*>(cache.position.get());
  if (cached == nullptr) {
    auto fresh = std::make_unique<CachedPosition>();
    cached = fresh.get();
    cache.position = std::move(fresh);
  }
  cached->path = position;
  cached->tree_version = tree_version_;
  const auto size = static_cast<size_t>(Records().RecordBufferSize());
  cached->record.assign(record, record + size);
  cache.index_id = Def().ObjectID();
  cache.record_id = id;
  cache.table_state = Records().TableState();
}

// Only the record bytes are of use afterwards: SlotTakenByAnotherRecord and GetClosestRecordBuffer
// read them through the index and record ids alone.
void BTreeIndex::RememberRecordOnly(IndexPositionCache& cache, PageItemID id,
                                    const uint8_t* record) {
  Remember(KeyPath{}, id, record, cache);
  cache.table_state = -1;  // no state has it: the path is never used
}

// Returns the cached position only when the index, table state, record id and tree version all
// match; otherwise null.
const BTreeIndex::CachedPosition* BTreeIndex::Cached(const IndexPositionCache& cache,
                                                     PageItemID id) {
  if (cache.index_id != Def().ObjectID() || cache.table_state != Records().TableState() ||
      cache.record_id != id) {
    return nullptr;
  }
  const auto* cached = dynamic_cast<const CachedPosition*>(cache.position.get());
  return cached != nullptr && cached->tree_version == tree_version_ ? cached : nullptr;
}

// Looks first in the cache and then reads the record, giving false if it is gone. Next it reuses
// the last FindRecord hit when id, session, tree version and table state match; otherwise it
// searches the tree by reference and key. On a cache hit `record` stays empty, and GetRecordBuffer
// relies on that.
bool BTreeIndex::PositionOf(int32_t session_id, PageItemID id, IndexPositionCache& cache,
                            KeyPath* position, std::vector<uint8_t>* record) {
  if (record) record->clear();
  if (const CachedPosition* cached = Cached(cache, id)) {
    *position = cached->path;
    return true;
  }
  std::vector<uint8_t> own;
  std::vector<uint8_t>& read = record ? *record : own;
  read.resize(static_cast<size_t>(Records().RecordBufferSize()));
  if (!ReadRecord(session_id, id, read.data())) return false;
  if (last_found_.valid && last_found_.id == id && last_found_.session_id == session_id &&
      last_found_.tree_version == tree_version_ &&
      last_found_.table_state == Records().TableState()) {
    *position = last_found_.path;
  } else {
    StoredReference reference(id);
    if (!records_index_.GetIndexPosition(session_id, reference.bytes, read.data(), position))
      return false;
  }
  Remember(*position, id, read.data(), cache);
  return true;
}

// Applies only when the cache is for this index and record, holds record bytes, and no longer
// matches the current tree. A false result makes GetRecordBuffer look the record up by its id as
// usual.
bool BTreeIndex::SlotTakenByAnotherRecord(int32_t session_id, PageItemID id,
                                          const uint8_t* holder_record,
                                          const IndexPositionCache& cache) {
  if (cache.index_id != Def().ObjectID() || cache.record_id != id) return false;
  const auto* cached = dynamic_cast<const CachedPosition*>(cache.position.get());
  if (cached == nullptr || cached->record.empty() || Cached(cache, id) != nullptr) return false;
  std::vector<uint8_t> stored(static_cast<size_t>(Records().RecordBufferSize()));
  if (!ReadRecord(session_id, id, stored.data())) return false;  // gone: the caller's concern
  const int32_t columns = Def().ColumnCount();
  // Neither the record last reached here nor the one the caller holds (its own edit, posted
  // since) has the stored key: the slot belongs to another record now.
  return CompareRecordBuffersByIndex(stored.data(), cached->record.data(), columns) != 0 &&
         (holder_record == nullptr ||
          CompareRecordBuffersByIndex(stored.data(), holder_record, columns) != 0);
}

// Reads the reference at `position` and loads that record into info.record_buffer. The position is
// then remembered in the cache, so the next step from this record can skip the search.
void BTreeIndex::Answer(int32_t session_id, const KeyPath& position, NavigationInfo& info,
                        IndexPositionCache& cache) {
  uint8_t reference[PageItemID::kStoredSize];
  records_index_.GetRecordIDByIndexPosition(session_id, position, reference);
  const PageItemID id = PageItemID::Load(reference);
  if (!ReadRecord(session_id, id, info.record_buffer)) {
    // An entry whose record is gone: the index and the table disagree, which a read under the
    // table's lock never sees unless the file is damaged.
    throw IndexedRecordMissing(position.Last().page_no, id);
  }
  info.record_id = id;
  info.first_position = info.last_position = false;
  info.get_record_result = GetRecordResult::OK;
  Remember(position, id, info.record_buffer, cache);
}

void BTreeIndex::GetRecordBuffer(int32_t session_id, NavigationInfo& info,
                                 IndexPositionCache& cache) {
  const GetRecordMode mode = info.get_record_mode;
  KeyPath position;
  // Starting from an end: Current gives Error; first with Prior gives Bof; last with Next gives
  // Eof. First with Next, or last with Prior, answers the first or last entry.
  if (info.first_position || info.last_position) {
    if (mode == GetRecordMode::Current) {
      info.get_record_result = GetRecordResult::Error;
      return;
    }
    const bool from_start = info.first_position;
    if (from_start && mode == GetRecordMode::Prior) {
      info.get_record_result = GetRecordResult::Bof;
      return;
    }
    if (!from_start && mode == GetRecordMode::Next) {
      info.get_record_result = GetRecordResult::Eof;
      return;
    }
    const bool found = from_start ? records_index_.GetFirstPosition(session_id, &position)
                                  : records_index_.GetLastPosition(session_id, &position);
    // An empty tree gives Eof whichever end was asked for.
    if (!found) {
      info.get_record_result = GetRecordResult::Eof;
      return;
    }
    return Answer(session_id, position, info, cache);
  }
  const bool current = mode == GetRecordMode::Current;
  if (!current && SlotTakenByAnotherRecord(session_id, info.record_id, info.record_buffer, cache)) {
    // The cursor's record was deleted and its slot given to a new one elsewhere in the order:
    // stepping from the new one would skip every entry in between.
    GetClosestRecordBuffer(session_id, info, cache);
    return;
  }
  std::vector<uint8_t> record;
  // The record is read back only for Current, so it can be handed out directly below.
  if (!PositionOf(session_id, info.record_id, cache, &position, current ? &record : nullptr)) {
    info.get_record_result = GetRecordResult::Error;
    return;
  }
  // When the position came from the cache, `record` is empty. In Current mode neither step below
  // applies, so Answer reads the record through the cached entry.
  if (current && !record.empty()) {
    // The position was found from this record, read just now: its entry holds the record, and
    // reading it again through the entry would give the same bytes.
    if (info.record_buffer) std::memcpy(info.record_buffer, record.data(), record.size());
    info.first_position = info.last_position = false;
    info.get_record_result = GetRecordResult::OK;
    return;
  }
  if (mode == GetRecordMode::Next && !records_index_.Next(session_id, &position)) {
    info.get_record_result = GetRecordResult::Eof;
    return;
  }
  if (mode == GetRecordMode::Prior && !records_index_.Prior(session_id, &position)) {
    info.get_record_result = GetRecordResult::Bof;
    return;
  }
  Answer(session_id, position, info, cache);
}

// Finds where the vanished record's key and reference would sit. Example with keys 10, 20, 30 and
// key 20 gone: the search lands on 30. Next answers 30, or steps once more if 30 still holds the
// same record id. Prior steps back from 30 to 10. When every entry is before the key, Prior takes
// the last entry and Next gives Eof.
void BTreeIndex::GetClosestRecordBuffer(int32_t session_id, NavigationInfo& info,
                                        IndexPositionCache& cache) {
  const GetRecordMode mode = info.get_record_mode;
  // The record the cache holds is the one that vanished whatever the tree did since.
  const auto* cached = cache.index_id == Def().ObjectID() && cache.record_id == info.record_id
                           ? dynamic_cast<const CachedPosition*>(cache.position.get())
                           : nullptr;
  // Without cached record bytes or a caller buffer there is no key to search by.
  if (cached == nullptr && info.record_buffer == nullptr) {
    info.get_record_result = GetRecordResult::Error;
    return;
  }
  // The key's record must stay put while the tree is searched: info.record_buffer is filled
  // with the answer.
  std::vector<uint8_t> gone =
      cached != nullptr ? cached->record
                        : std::vector<uint8_t>(info.record_buffer,
                                               info.record_buffer + Records().RecordBufferSize());
  StoredReference reference(info.record_id);
  KeyPath position;
  bool found =
      records_index_.GetIndexPositionOrNext(session_id, reference.bytes, gone.data(), &position);
  if (found && mode == GetRecordMode::Next) {
    // The record itself may still be in the index (its key changed under the cursor).
    uint8_t at[PageItemID::kStoredSize];
    records_index_.GetRecordIDByIndexPosition(session_id, position, at);
    if (PageItemID::Load(at) == info.record_id) found = records_index_.Next(session_id, &position);
  } else if (mode == GetRecordMode::Prior || !found) {
    if (mode == GetRecordMode::Next) {
      info.get_record_result = GetRecordResult::Eof;
      return;
    }
    found = found ? records_index_.Prior(session_id, &position)
                  : records_index_.GetLastPosition(session_id, &position);
  }
  if (!found) {
    info.get_record_result =
        mode == GetRecordMode::Next ? GetRecordResult::Eof : GetRecordResult::Bof;
    return;
  }
  Answer(session_id, position, info, cache);
}

int64_t BTreeIndex::GetRecNoByRecordID(int32_t session_id, PageItemID record_id,
                                       const uint8_t* record) {
  StoredReference reference(record_id);
  return records_index_.GetRecNoByRecordID(session_id, reference.bytes, record);
}

// Numbers below 1 are refused without touching the tree.
bool BTreeIndex::GetRecordIDByRecNo(int32_t session_id, int64_t rec_no, PageItemID* record_id) {
  if (rec_no < 1) return false;
  uint8_t reference[PageItemID::kStoredSize];
  try {
    records_index_.GetRecordIDByRecNo(session_id, rec_no, reference);
  } catch (const Exception& e) {
    // An empty tree, or a number beyond the last entry: there is no such record.
    if (e.NativeError() == 20074 || e.NativeError() == 20075) return false;
    throw;
  }
  *record_id = PageItemID::Load(reference);
  return true;
}

int BTreeIndex::CompareRecordBuffersByIndex(const uint8_t* record1, const uint8_t* record2,
                                            int32_t field_count) {
  return records_index_.CompareRecordBuffersByIndex(record1, record2, field_count);
}

bool BTreeIndex::CanInsertRecord(int32_t session_id, const uint8_t* record) {
  return records_index_.CanInsertRecord(session_id, record);
}

bool BTreeIndex::CanUpdateRecord(int32_t session_id, const uint8_t* old_record,
                                 const uint8_t* new_record) {
  return records_index_.CanUpdateRecord(session_id, old_record, new_record);
}

// The version is renewed before the tree changes, so a change that throws partway still
// invalidates remembered paths.
void BTreeIndex::InsertRecord(TableCursor& cursor) {
  TreeChanged();
  StoredReference reference(cursor.CurrentRecordID());
  records_index_.InsertRecord(cursor.SessionID(), cursor.CurrentRecordBuffer(), reference.bytes);
}

void BTreeIndex::DeleteRecord(TableCursor& cursor) {
  TreeChanged();
  StoredReference reference(cursor.CurrentRecordID());
  records_index_.DeleteRecord(cursor.SessionID(), cursor.CurrentRecordBuffer(), reference.bytes);
}

void BTreeIndex::UpdateRecord(TableCursor& cursor, bool before_new_record_is_stored) {
  TreeChanged();
  StoredReference reference(cursor.CurrentRecordID());
  records_index_.UpdateRecord(cursor.SessionID(), cursor.EditRecordBuffer(),
                              cursor.CurrentRecordBuffer(), reference.bytes,
                              before_new_record_is_stored);
}

void BTreeIndex::SetPartialCompare(const uint8_t* key_record_buffer, bool partial_compare) {
  records_index_.KeyRef().SetPartialCompare(key_record_buffer, partial_compare);
}

int64_t BTreeIndex::GetApproxRangeRecordCount(int32_t session_id, int64_t table_record_count,
                                              const IndexRangeBound& c1,
                                              const IndexRangeBound& c2) {
  return records_index_.GetApproxRangeRecordCount(session_id, table_record_count, c1, c2);
}

// FindRecord accepts only states created here; any other kind throws 20077.
std::unique_ptr<IndexSearchState> BTreeIndex::CreateSearchInfo() {
  return std::make_unique<SearchState>();
}

// The incoming value of `record_id` is passed to the tree as the reference, and it is replaced
// only on success. A hit is remembered with its tree path, so PositionOf for that record can skip
// a search while nothing has changed.
bool BTreeIndex::FindRecord(int32_t session_id, bool restart, bool go_forward,
                            const IndexRangeBound* start, const IndexRangeBound* end,
                            const uint8_t* record_buffer, PageItemID* record_id,
                            IndexSearchState* search_info) {
  auto* state = dynamic_cast<SearchState*>(search_info);
  if (record_id == nullptr || state == nullptr) throw Exception(20077, "Pointer is nil");
  uint8_t reference[PageItemID::kStoredSize];
  record_id->Store(reference);
  if (!records_index_.FindRecord(session_id, restart, go_forward, start, end, record_buffer,
                                 reference, &state->info)) {
    return false;
  }
  *record_id = PageItemID::Load(reference);
  last_found_.valid = true;
  last_found_.id = *record_id;
  last_found_.session_id = session_id;
  last_found_.tree_version = tree_version_;
  last_found_.table_state = Records().TableState();
  last_found_.path = state->info.current;
  return true;
}

// The page manager is captured by reference, so it must outlive the factory and every index it
// makes.
IndexFactory BTreeIndexFactory(PageManager& page_manager) {
  return [&page_manager](BaseIndexManager& manager) {
    return std::make_unique<BTreeIndex>(manager, page_manager);
  };
}

// Each index gets the page manager that `pages_of` returns for its own table.
IndexFactory BTreeIndexFactory(TablePageManager pages_of) {
  return [pages_of = std::move(pages_of)](BaseIndexManager& manager) {
    return std::make_unique<BTreeIndex>(manager, pages_of(manager.GetTableData()));
  };
}

}  // namespace vov
