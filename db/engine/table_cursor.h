#pragma once
// What table data needs of a cursor: its position, its buffers, its session and its view. The
// engine's cursor implements it; tests implement it with a few fields.

#include <cstdint>
#include <string>

#include "db/engine/page_item_id.h"
#include "db/engine/search_condition.h"

namespace vov {

class RecordBitmap;
struct IndexPositionCache;

class TableCursor {
 public:
  virtual ~TableCursor() = default;

  virtual const std::string& TableName() const = 0;
  virtual int32_t SessionID() const = 0;
  // The object ID of the index that orders the cursor; -1 for physical order.
  virtual int32_t IndexID() const = 0;

  // The record being read, inserted or edited (memory form); null when the cursor has none.
  virtual uint8_t* CurrentRecordBuffer() = 0;
  // The record as it was when editing began; equal to the current one outside an edit.
  virtual uint8_t* EditRecordBuffer() = 0;
  // True while the current buffer holds a record that is not stored yet.
  virtual bool Inserting() const = 0;

  virtual PageItemID CurrentRecordID() const = 0;
  virtual void SetCurrentRecordID(PageItemID id) = 0;
  virtual bool FirstPosition() const = 0;
  virtual void SetFirstPosition(bool v) = 0;
  virtual bool LastPosition() const = 0;
  virtual void SetLastPosition(bool v) = 0;

  virtual bool InTransaction() const = 0;
  virtual bool InBatchUpdate() const = 0;

  // A range, a filter or distinct restricts the records the cursor sees.
  virtual bool HasRestrictedView() const = 0;
  // Whether a record (memory form) passes the cursor's range and filters.
  virtual bool PassesRangeAndFilters(const uint8_t* record) = 0;
  // The same for a stored record whose address is known (record filters see its bookmark).
  virtual bool StoredRecordPasses(const uint8_t* record, PageItemID /*record_id*/) {
    return PassesRangeAndFilters(record);
  }
  virtual int32_t DistinctFieldCount() const = 0;
  // The two ends of the key range on the cursor's index (an open end has no key buffer);
  // false when no range limits the cursor.
  virtual bool KeyRange(IndexRangeBound* /*start*/, IndexRangeBound* /*end*/) const {
    return false;
  }
  // The cursor's bitmap of its restricted view; null when it keeps none.
  virtual RecordBitmap* Bitmap() = 0;
  // Where the cursor's current record lies in its index, kept between steps; null when the
  // cursor keeps none (each step then searches the index).
  virtual IndexPositionCache* PositionCache() { return nullptr; }
};

// Saves a cursor's position and restores it when leaving the scope.
class CursorPositionSaver {
 public:
  explicit CursorPositionSaver(TableCursor& cursor)  // cursor must outlive this object
      : cursor_(cursor),
        id_(cursor.CurrentRecordID()),
        first_(cursor.FirstPosition()),
        last_(cursor.LastPosition()) {}
  ~CursorPositionSaver() {
    cursor_.SetCurrentRecordID(id_);
    cursor_.SetFirstPosition(first_);
    cursor_.SetLastPosition(last_);
  }
  CursorPositionSaver(const CursorPositionSaver&) = delete;
  CursorPositionSaver& operator=(const CursorPositionSaver&) = delete;

 private:
  TableCursor& cursor_;
  PageItemID id_;
  bool first_;
  bool last_;
};

}  // namespace vov
