#pragma once
// A table held in process memory, kept in the order of its index fields. It serves the
// schedule until the engine stands, and tests of anything built on a dataset.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <vector>

#include "db/framework/data_set.h"

namespace vov::framework {

class MemoryDataSet : public DataSet {
 public:
  MemoryDataSet() = default;
  ~MemoryDataSet() override;

  // Field definitions, before Open. AutoInc fields get 1, 2, 3... at Post of an insert; a
  // default value is put into a new record before OnNewRecord runs.
  void AddFieldDef(FieldKind kind, const QString& name, int size = 0, bool required = false,
                   const QVariant& default_value = {});
  // Rows are kept in the order of these fields (";"-separated), ties in insertion order.
  // Unknown names raise at Open.
  void SetIndexFieldNames(const QString& names);
  const QString& IndexFieldNames() const { return index_field_names_; }
  // The reset statement's stand-in: sets `field` to `value` in every stored row, fires no
  // events, returns the number of rows; the caller refreshes the dataset to see it (like an
  // SQL UPDATE).
  int SetAllValues(const QString& field, const QVariant& value);
  // A read-only table refuses Edit, Insert, Append and Delete.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool ReadOnly() const { return read_only_; }
  // Forgets every stored row (and restarts the AutoInc counters); only while closed.
  void EmptyTable();
  bool BookmarkValid(const QByteArray& bookmark) override;

 protected:
  std::unique_ptr<RecordBuffer> AllocRecordBuffer() override;
  GetResult GetRecord(RecordBuffer& buffer, GetMode mode, bool do_check) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override { position_ = -1; }
  void InternalLast() override { position_ = static_cast<int64_t>(rows_.size()); }
  void InternalInitRecord(RecordBuffer& buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalGotoBookmark(const QByteArray& bookmark) override;
  void InternalSetToRecord(RecordBuffer& buffer) override;
  BookmarkFlag GetBookmarkFlag(const RecordBuffer& buffer) const override;
  void SetBookmarkFlag(RecordBuffer& buffer, BookmarkFlag flag) override;
  QByteArray GetBookmarkData(const RecordBuffer& buffer) const override;
  void SetBookmarkData(RecordBuffer& buffer, const QByteArray& data) override;
  int InternalCompareBookmarks(const QByteArray& first, const QByteArray& second) override;
  bool GetFieldData(const Field& field, const RecordBuffer& buffer, QVariant* value) const override;
  void SetFieldData(const Field& field, RecordBuffer& buffer, const QVariant& value) override;
  void ClearCalcFields(RecordBuffer& buffer) override;
  int GetRecordCount() const override;
  int GetRecNo(const RecordBuffer& buffer) const override;
  bool InternalSetRecNo(int rec_no) override;
  bool CanModify() const override { return !read_only_; }

 private:
  struct Row {
    int64_t id = 0;  // never reused: the bookmark
    std::vector<QVariant> values;
  };
  struct Record;

  static Record& Rec(RecordBuffer& buffer);
  static const Record& Rec(const RecordBuffer& buffer);
  static QByteArray IdBookmark(int64_t id);
  static int64_t BookmarkId(const QByteArray& bookmark);  // 0 when malformed
  int64_t IndexOfId(int64_t id) const;                    // -1 when absent
  bool RowBefore(const Row& a, const Row& b) const;
  void ResolveIndexFields();
  void Sort();
  void CheckRequired(const Record& record) const;
  // Reads row `index` into `record`; false when the filter hides it.
  bool ReadRow(int64_t index, Record& record);
  bool Accepted(int64_t index) const;
  int64_t CursorRowOf(const Record& record) const;

  std::vector<FieldDef> defs_;
  QString index_field_names_;
  std::vector<int> index_fields_;  // 0-based columns of the order
  std::vector<Row> rows_;
  std::vector<int64_t> next_autoinc_;  // per column; used for AutoInc columns only
  int64_t next_id_ = 1;
  int64_t position_ = -1;  // the cursor: a row, -1 before the first, rows_.size() after the last
  bool open_ = false;
  bool read_only_ = false;
  std::unique_ptr<RecordBuffer> scratch_;  // the record counting asks the filter about
};

}  // namespace vov::framework
