#pragma once
// The storage of a table's records. Each engine keeps records its own way behind this contract.

#include <cstdint>

#include "db/engine/navigation_info.h"
#include "db/engine/table_state.h"

namespace vov {

class BaseRecordManager {
 public:
  explicit BaseRecordManager(int32_t record_buffer_size)
      : record_buffer_size_(record_buffer_size) {}
  virtual ~BaseRecordManager() = default;
  BaseRecordManager(const BaseRecordManager&) = delete;
  BaseRecordManager& operator=(const BaseRecordManager&) = delete;

  virtual void Empty(int32_t session_id) = 0;
  // Stores a memory record buffer; the new record's address goes to `record_id`. False when
  // the engine cannot store it (nothing is changed then).
  virtual bool AddRecord(int32_t session_id, const uint8_t* record, PageItemID* record_id) = 0;
  // False when the record does not exist (never stored, or deleted).
  virtual bool UpdateRecord(int32_t session_id, const uint8_t* record, PageItemID record_id) = 0;
  virtual bool DeleteRecord(int32_t session_id, PageItemID record_id) = 0;
  // With no records: EOF. FirstPosition/LastPosition: the first/last record; Next, Prior: the
  // record after/before RecordID; Current: RecordID itself, Error when it no longer exists.
  virtual void GetRecordBuffer(int32_t session_id, NavigationInfo& info) = 0;
  // -1, 0, +1 in physical order.
  virtual int CompareRecordID(PageItemID id1, PageItemID id2) const = 0;
  virtual int64_t GetApproximateRecNo(int32_t session_id, PageItemID record_id) = 0;
  // Tells records that held the same address apart: changes whenever the record at `id` is
  // deleted and another takes its place. An engine whose addresses are never given to another
  // record while a cursor may still hold one answers 0 throughout.
  virtual uint64_t Incarnation(PageItemID /*record_id*/) const { return 0; }

  int64_t RecordCount() const { return record_count_; }
  // Changes with every successful add, update and delete; never repeats in the process.
  int64_t TableState() const { return table_state_; }
  int32_t RecordBufferSize() const { return record_buffer_size_; }

 protected:
  void Changed() { table_state_ = NextTableState(); }

  int64_t record_count_ = 0;
  int64_t table_state_ = NextTableState();
  int32_t record_buffer_size_;  // bytes of one memory record
};

}  // namespace vov
