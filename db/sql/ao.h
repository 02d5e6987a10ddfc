#pragma once
// The relational operators' common base: output columns (field links), the row navigation every
// operator offers its parent (First, Next, end of data), and materialisation of an operator's
// rows into a temporary result table, which then serves as its rows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor_session.h"
#include "db/engine/database_data.h"
#include "db/engine/table_data.h"
#include "db/engine/local_cursor.h"
#include "db/sql/expression.h"

namespace vov {

class AO;

// Where result tables are made: a database (the temporary engine, or any that holds tables of
// this session) and the session that owns them. Both must outlive every operator using them.
struct AOResultStore {
  DatabaseData* database = nullptr;
  CursorSession* session = nullptr;
};

// One select-list item.
struct SelectListItem {
  std::string table_name;  // the qualifier, or empty
  bool all_fields = false;  // qualifier.* (or * with no qualifier)
  std::string field_name;
  bool is_expression = false;
  std::unique_ptr<Expression> value_expr;  // owned until an operator takes it over
  std::string pseudonym;                   // the alias, or empty
};
using SelectList = std::vector<SelectListItem>;

// One output column of an operator.
struct FieldLink {
  std::string field_name;    // unique within the operator after naming
  std::string display_name;  // the visible name
  AdvancedFieldType field_type = AdvancedFieldType::Unknown;
  int32_t field_precision = 0;
  int32_t field_size = 0;
  uint8_t blob_compression_algorithm = 0;
  uint8_t blob_compression_mode = 0;
  int32_t blob_block_size = 0;
  AO* ao = nullptr;                 // the child the value comes from
  LocalCursor* dataset = nullptr;   // the dataset the value is read from directly
  int32_t field_no = -1;            // the column's number in that child or dataset (table field)
  bool is_hidden = true;
  bool is_expression = false;
  bool is_aggregate = false;
  std::unique_ptr<Expression> expr;  // owned when is_expression
};

class AO : public RowSource {
 public:
  AO();
  ~AO() override;
  AO(const AO&) = delete;
  AO& operator=(const AO&) = delete;

  // Navigation: on the result table once materialised, else the operator's own.
  void First();
  void Next();
  bool GetEof();
  int64_t GetRecordCount();

  virtual void Execute(bool is_root_ao, AO* parent_query_ao = nullptr);
  // Takes ownership; a second filter is joined to the first as a further AND term.
  void SetFilter(std::unique_ptr<Expression> filter);
  // -1 for "none" in either.
  virtual void SetTopRowCount(int64_t first_row_no, int64_t top_row_count);
  // ";"-separated names.
  void ApplyDistinct(const std::string& distinct_fields);
  // Three ";"-separated lists: the order columns, those descending, those case-insensitive.
  void SetIndex(const std::string& index_field_names, const std::string& desc_fields,
                const std::string& case_insensitive_fields);
  // INTO with IMMEDIATE: the root's result table is made as `table_name` in `store` and stays
  // after the operator, instead of being a temporary table copied afterwards. The caller
  // removes a table of that name first. Only the root operator keeps the name.
  void SetResultTable(const AOResultStore& store, bool immediate, const std::string& table_name);
  // Whether the result table is the named one (it holds the rows; nothing is left to copy).
  bool ResultTableNamed() const { return result_table_named_; }
  // Chooses and names the output columns; an empty list means "*".
  virtual void SetResultFields(SelectList& select_list, bool distinct);
  // The columns matching `field_name` ("*" for all), optionally only those of the table or
  // alias `table_name`; matches are appended to `field_numbers` and, with `unhide`, made
  // visible. Returns their number.
  virtual int32_t FieldExists(const std::string& field_name, const std::string& table_name,
                              bool unhide, std::vector<int32_t>* field_numbers);

  // Column access by link number; 10307 outside the links.
  void GetFieldValue(Variant& value, int32_t field_no);
  const FieldLink& Link(int32_t field_no) const;
  // Whether the column still has a value to give (a materialised operator keeps only the
  // columns that were asked for).
  bool Readable(int32_t field_no) const;
  int32_t FieldCount() const { return static_cast<int32_t>(links_.size()); }
  // The output columns in output order (link numbers).
  std::vector<int32_t> OutputColumns() const;
  std::string GetFieldName(int32_t field_no) const;
  bool IsMaterialized() const { return is_materialized_; }
  bool IsAOTable() const { return is_ao_table_; }
  LocalCursor* ResultDataset() const { return result_dataset_; }
  const std::string& TableName() const { return table_name_; }
  const std::string& TableAlias() const { return table_alias_; }
  // The inputs, while the operator still reads them (none once materialised).
  AO* LeftChild() const { return left_ao_.get(); }
  AO* RightChild() const { return right_ao_.get(); }
  // A name its columns may be qualified with (a subquery's alias in FROM).
  void SetTableAlias(std::string alias) { table_alias_ = std::move(alias); }

  // Orders the rows of this (executed) operator by the listed columns, ascending and
  // case-sensitive, through an index found or created on its result dataset.
  virtual void SortResult(const std::vector<int32_t>& field_nos);
  // The position of the current row of the result dataset, and the way back to it.
  CursorPosition SavePos() const { return result_dataset_->SavePosition(); }
  void RestorePos(const CursorPosition& pos);

  // RowSource: expressions bound to this operator read its columns by link number.
  int32_t FindColumn(const std::string& table, const std::string& name) const override;
  AdvancedFieldType ColumnType(int32_t column) const override;
  int32_t ColumnSize(int32_t column) const override;
  void ReadColumn(int32_t column, Variant& value) override;

 protected:
  // The operator's own rows, used until it is materialised.
  virtual void DoFirst() {}
  virtual void DoNext() {}
  virtual bool DoGetEof() { return true; }
  virtual int64_t DoGetRecordCount() { return 0; }

  // Whether column `field_no` of this operator comes from `child` (directly or through links).
  bool FromChild(int32_t field_no, const AO* child) const;
  // Adds one hidden link per column of `child` (its output columns when it has an output
  // order, else all), named by the child's visible names.
  void LinkChildColumns(AO* child, bool keep_hidden);
  void AppendLink(FieldLink link) { links_.push_back(std::move(link)); }
  std::vector<FieldLink>& Links() { return links_; }
  // Gives the columns "name_1" style suffixes until their names differ ignoring case.
  void MakeFieldNamesUnique();
  // Compares the listed columns of the current rows of a and b pair by pair, two-valued,
  // case-sensitive, nulls equal and lowest; `code` on a failed comparison. <0, 0, >0.
  static int CompareRows(AO& a, const std::vector<int32_t>& fa, AO& b,
                         const std::vector<int32_t>& fb, int32_t code);
  void Materialize();
  // An operator that shows columns its links cannot read plainly (the right input of a set
  // operation, a group's saved values) answers here; false leaves the read to the link.
  virtual bool ReadOwnColumn(Variant& /*value*/, int32_t /*field_no*/) { return false; }
  // Drops what refers to the children before they are freed.
  virtual void ReleaseChildren() {}
  // Makes the column, and the child columns it reads, part of the children's output.
  void Require(int32_t field_no);
  void SetResultStore(const AOResultStore& store) { store_ = store; }
  const AOResultStore& ResultStore() const { return store_; }

  bool is_root_ao_ = false;
  bool is_ao_table_ = false;
  bool is_ao_group_by_ = false;
  std::unique_ptr<Expression> filter_expr_;
  int64_t top_row_count_ = -1;
  int64_t first_row_no_ = -1;
  bool has_set_result_fields_ = false;
  std::string table_name_;
  std::string table_alias_;
  bool is_materialized_ = false;
  LocalCursor* result_dataset_ = nullptr;  // the base table (not owned) or owned_result_
  std::unique_ptr<LocalCursor> owned_result_;
  std::vector<int32_t> result_fields_order_;
  bool left_ao_null_ = false;
  bool right_ao_null_ = false;
  bool distinct_applied_ = false;
  std::vector<std::string> distinct_fields_;
  std::vector<int32_t> distinct_fields_map_;
  std::vector<std::string> index_fields_;   // requested order: names
  std::vector<std::string> index_asc_desc_;  // "ASC" / "DESC"
  std::vector<std::string> index_case_;      // "CASE" / "NO_CASE"
  std::unique_ptr<AO> left_ao_;
  std::unique_ptr<AO> right_ao_;
  AO* parent_query_ao_ = nullptr;
  bool result_eof_ = true;  // end of data on the result table
  bool executed_ = false;

 private:
  // Fills the result table's `columns` from DoFirst/DoNext applying filter, TOP and DISTINCT.
  void FillResult(LocalCursor& result, const std::vector<int32_t>& columns);
  void DropResultTable() noexcept;

  std::vector<FieldLink> links_;
  AOResultStore store_;
  AOResultStore result_table_store_;  // where a named result table goes
  std::string result_table_name_;
  bool result_immediate_ = false;
  bool result_table_named_ = false;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" made of fresh random bits.
std::string NewGuidText();
// Splits a ";"-separated list, trimming blanks and dropping empty entries.
std::vector<std::string> SplitNames(const std::string& list);

}  // namespace vov
