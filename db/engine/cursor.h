#pragma once
// One user's view of one table: its position, its current record buffer, the index that
// orders it, the range, filters, distinct and projection that restrict it. The cursor keeps
// only the current record's address; it reads the record again whenever it moves, edits, posts
// or deletes, so changes made meanwhile by other cursors are seen.
//
// Buffer layout: the memory record (M bytes), then the bookmark at M: the record's address
// (6 bytes) and a flag byte (3 after the record was inserted through this cursor). Key buffers
// for searching and ranges are record buffers without the flag byte.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/field_def.h"
#include "db/engine/index.h"
#include "db/engine/index_def.h"
#include "db/engine/page_item_id.h"
#include "db/engine/record_bitmap.h"
#include "db/engine/scan_condition.h"
#include "db/engine/table_cursor.h"
#include "db/engine/variant.h"

namespace vov {

class CursorSession;

// Builds the conditions that come as SQL text or values (filters, Locate); the SQL layer
// supplies one. Each result is evaluated on a memory record of the cursor's table.
class CursorExpressionBuilder {
 public:
  virtual ~CursorExpressionBuilder() = default;
  virtual std::shared_ptr<ScanExpression> BuildFilter(const std::string& filter_text,
                                                      bool case_insensitive, bool partial_key) = 0;
  virtual std::shared_ptr<ScanExpression> BuildLocate(const std::string& key_fields,
                                                      const std::vector<Variant>& key_values,
                                                      bool case_insensitive, bool partial_key) = 0;
  virtual std::shared_ptr<ScanExpression> BuildFieldCondition(const std::string& field_name,
                                                              const std::string& op,
                                                              const Variant& value) = 0;
};

// The position a cursor saves and restores: 8 bytes (before-first, after-last, record).
struct CursorPosition {
  bool first_position = true;
  bool last_position = false;
  PageItemID record_id;
};

class Cursor : public TableCursor {
 public:
  static constexpr uint8_t kInsertedBookmarkFlag = 3;
  static constexpr int32_t kBookmarkSize = PageItemID::kStoredSize + 1;

  // The session must outlive the cursor.
  Cursor(CursorSession& session, std::string table_name);
  ~Cursor() override;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // TableCursor.
  const std::string& TableName() const override { return table_name_; }
  int32_t SessionID() const override;
  int32_t IndexID() const override { return index_id_; }
  uint8_t* CurrentRecordBuffer() override { return current_.data(); }
  uint8_t* EditRecordBuffer() override { return editing_ ? edit_.data() : current_.data(); }
  bool Inserting() const override { return inserting_; }
  PageItemID CurrentRecordID() const override { return current_record_id_; }
  void SetCurrentRecordID(PageItemID id) override { current_record_id_ = id; }
  IndexPositionCache* PositionCache() override { return &index_position_cache_; }
  bool FirstPosition() const override { return first_position_; }
  void SetFirstPosition(bool v) override { first_position_ = v; }
  bool LastPosition() const override { return last_position_; }
  void SetLastPosition(bool v) override { last_position_ = v; }
  bool InTransaction() const override;
  bool InBatchUpdate() const override { return batch_update_; }
  bool HasRestrictedView() const override { return IsViewRestricted(); }
  bool PassesRangeAndFilters(const uint8_t* record) override;
  bool StoredRecordPasses(const uint8_t* record, PageItemID record_id) override;
  int32_t DistinctFieldCount() const override { return distinct_field_count_; }
  bool KeyRange(IndexRangeBound* start, IndexRangeBound* end) const override;
  RecordBitmap* Bitmap() override { return record_bitmap_.get(); }

  // Field values. Field numbers count visible fields; `direct_access` counts table fields.
  bool GetFieldData(int32_t field_no, void* buffer, const uint8_t* record_buffer) const;
  void SetFieldData(int32_t field_no, const void* buffer, uint8_t* record_buffer) const;
  void GetFieldValue(Variant& value, int32_t field_no, bool direct_access) const;
  // A null record_buffer means the current buffer.
  void SetFieldValue(const Variant& value, int32_t field_no, bool direct_access,
                     uint8_t* record_buffer = nullptr);
  void ClearStringFieldsGarbage(uint8_t* record_buffer) const;

  std::vector<uint8_t> AllocateRecordBuffer() const;
  std::vector<uint8_t> AllocateKeyRecordBuffer() const;
  void InternalInitKeyBuffer(uint8_t* record_buffer);
  virtual void InternalInitRecord(uint8_t* record_buffer, bool insert_mode) = 0;

  CursorPosition SavePosition() const;
  void RestorePosition(const CursorPosition& position);
  // The 8-byte stored form of a position.
  static void StorePosition(const CursorPosition& position, uint8_t* out);
  static CursorPosition LoadPosition(const uint8_t* in);

  void DisableRecordBitmap();
  bool IsIndexApplied() const { return index_id_ >= 0; }
  bool IsDistinctApplied() const { return distinct_field_count_ > 0; }
  bool IsFilterApplied() const {
    return filter_expression_ || sql_filter_expression_ || static_cast<bool>(filter_record_);
  }
  bool IsRangeApplied() const { return range_applied_; }
  bool IsViewRestricted() const {
    return IsRangeApplied() || IsFilterApplied() || IsDistinctApplied();
  }

  // Bounds are key buffers of the cursor's index; a key field count of 0 leaves that end open.
  void ApplyRange(const uint8_t* start_buffer, const uint8_t* end_buffer,
                  int32_t start_key_field_count, int32_t end_key_field_count, bool start_exclusive,
                  bool end_exclusive);
  void ResetRange();
  // The SQL processor's filter on this cursor's records.
  void SetSQLFilter(std::shared_ptr<ScanExpression> filter);
  // The dataset layer's record filter: given a record buffer (with its bookmark), accept or not.
  void SetFilterRecord(std::function<bool(const uint8_t* record_buffer)> filter);
  void SetExpressionBuilder(CursorExpressionBuilder* builder) { expression_builder_ = builder; }

  // 10321 for lists of different lengths, 10322 for none, 10323 for an unknown field.
  void ApplyProjection(const std::vector<std::string>& field_names,
                       const std::vector<std::string>& aliases);
  // Looks the name up among the index definitions; -1 (physical order) when not found.
  void SetIndexName(const std::string& name);
  const std::string& IndexName() const { return index_name_; }

  const FieldDefs& GetFieldDefs() const { return field_defs_; }
  const FieldDefs& VisibleFieldDefs() const { return visible_field_defs_; }
  const IndexDefs& IndexDefsCopy() const { return index_defs_; }
  bool IsOpen() const { return is_open_; }
  // Opened for reading only: the table component sets it when its table or its database
  // cannot be written, and the dataset then refuses every change.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool v) { temporary_ = v; }
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool v) { in_memory_ = v; }
  bool IsDesignMode() const { return is_design_mode_; }
  void SetDesignMode(bool v) { is_design_mode_ = v; }
  // Outcome of the last insert, edit, post, cancel or delete (0 or a CursorErrorCode).
  int32_t ErrorCode() const { return error_code_; }
  const std::string& ErrorMessage() const { return error_message_; }

  int32_t RecordBufferSize() const { return record_buffer_size_; }
  int32_t RecordSize() const { return record_size_; }
  int32_t KeyBufferSize() const { return key_buffer_size_; }
  int32_t BookmarkOffset() const { return bookmark_offset_; }
  uint8_t* KeyBuffer() { return key_buffer_.data(); }
  int32_t KeyFieldCount() const { return key_field_count_; }
  void SetKeyFieldCount(int32_t n) { key_field_count_ = n; }
  CursorSession& Session() { return session_; }

 protected:
  // Computes the buffer layout and the visible fields from the copied field definitions.
  void InitLayout();
  // The table field a visible field (or, with direct access, a table field) number names;
  // raises `code` when it is out of range.
  int32_t TableFieldNo(int32_t field_no, bool direct_access, int32_t code) const;
  // The range bounds and filters, but not distinct.
  bool PassesRange(const uint8_t* record);
  bool PassesFilters(const uint8_t* record, PageItemID id);
  virtual int CompareWithKey(const uint8_t* record, const uint8_t* key, int32_t field_count) = 0;
  void ClearRecordBitmap();
  void ResetErrorCode() { error_code_ = 0, error_message_.clear(); }

  CursorSession& session_;
  std::string table_name_;
  std::string index_name_;
  int32_t index_id_ = -1;
  bool read_only_ = false;
  bool temporary_ = false;  // a result table of the SQL processor
  bool in_memory_ = false;
  bool is_open_ = false;
  bool is_design_mode_ = false;
  bool setting_projection_ = false;
  bool batch_update_ = false;
  bool inserting_ = false;
  bool editing_ = false;

  PageItemID current_record_id_;
  bool first_position_ = true;
  bool last_position_ = false;
  IndexPositionCache index_position_cache_;
  std::vector<uint8_t> current_;   // record_buffer_size_ bytes
  std::vector<uint8_t> edit_;      // the record as it was when editing began
  std::vector<uint8_t> distinct_;  // scratch for distinct
  std::vector<uint8_t> filter_scratch_;

  FieldDefs field_defs_;
  FieldDefs visible_field_defs_;
  IndexDefs index_defs_;
  std::unique_ptr<RecordBitmap> record_bitmap_;

  int32_t error_code_ = 0;
  std::string error_message_;

  int32_t record_buffer_size_ = 0;  // bytes of a cursor record buffer (M + 7)
  int32_t record_size_ = 0;
  int32_t key_buffer_size_ = 0;  // M + 6
  int32_t key_offset_ = 0;
  int32_t key_field_count_ = 0;
  int32_t field_values_offset_ = 0;
  int32_t calculated_fields_offset_ = 0;
  int32_t bookmark_offset_ = 0;  // M

  std::shared_ptr<ScanExpression> filter_expression_;
  std::shared_ptr<ScanExpression> sql_filter_expression_;
  std::function<bool(const uint8_t*)> filter_record_;
  CursorExpressionBuilder* expression_builder_ = nullptr;  // not owned
  std::vector<uint8_t> key_buffer_;
  std::vector<uint8_t> range_start_;
  std::vector<uint8_t> range_end_;
  bool range_applied_ = false;
  bool range_start_exclusive_ = false;
  bool range_end_exclusive_ = false;
  int32_t range_start_key_field_count_ = 0;
  int32_t range_end_key_field_count_ = 0;
  int32_t distinct_field_count_ = 0;
};

}  // namespace vov
