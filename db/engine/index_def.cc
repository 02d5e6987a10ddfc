/*
 * Copies, builds, serializes and searches index definitions. An IndexDef gets its columns either
 * from parallel lists of names, directions and case rules, or from a stream. LoadFromStream and
 * SaveToStream keep one order: the base object, type, unique, primary, column count and root page,
 * then for each column its name, direction, case flag and indexed size. IndexDefs::FindIndex walks
 * the definitions in order for one whose leading columns serve a request.
 */
#include "db/engine/index_def.h"

#include "db/engine/engine_errors.h"
#include "db/engine/field_def.h"
#include "db/engine/meta_io.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Raises with the caller's error code and both lengths when the lists differ.
void CheckLengths(size_t l1, size_t l2, int32_t code) {
  if (l1 != l2)
    throw Exception(code, "Error - different list lengths. L1 = %d, L2 = %d",
                    {static_cast<int64_t>(l1), static_cast<int64_t>(l2)});
}

// The fewest stream bytes one stored column is taken to need. LoadFromStream uses it to bound the
// column count by the bytes left, so 70 remaining bytes allow at most 10 columns.
constexpr int64_t kColumnMinSize = 7;

}  // namespace

void IndexDef::Assign(const MetaObjectDef& source) {
  MetaObjectDef::Assign(source);
  // A source that is not an IndexDef sets only the base part. An IndexDef source also brings its
  // temporary flag, owning session, table state and rebuild flag.
  const auto* src = dynamic_cast<const IndexDef*>(&source);
  if (!src) return;
  index_type_ = src->index_type_;
  columns_ = src->columns_;
  unique_ = src->unique_;
  primary_ = src->primary_;
  root_page_no_ = src->root_page_no_;
  temporary_ = src->temporary_;
  session_id_ = src->session_id_;
  table_state_ = src->table_state_;
  need_rebuild_ = src->need_rebuild_;
}

void IndexDef::AssignByNames(const std::vector<std::string>& field_names,
                             const std::vector<std::string>& asc_desc_list,
                             const std::vector<std::string>& case_sensitivity_list) {
  CheckLengths(field_names.size(), asc_desc_list.size(), err::kAssignByNamesLengths1);
  CheckLengths(field_names.size(), case_sensitivity_list.size(), err::kAssignByNamesLengths2);
  // Both length checks come first, so a mismatch leaves the existing columns untouched. Each new
  // column keeps the default indexed size of 20.
  columns_.clear();
  for (size_t i = 0; i < field_names.size(); ++i) {
    IndexColumn c;
    c.field_name = field_names[i];
    // Both texts are compared exactly and case-sensitively: any direction other than "DESC" is
    // ascending, and any case other than "NO_CASE" is case-sensitive.
    c.descending = asc_desc_list[i] == "DESC";
    c.case_insensitive = case_sensitivity_list[i] == "NO_CASE";
    columns_.push_back(std::move(c));
  }
}

void IndexDef::LoadFromStream(MetaReader& reader) {
  MetaObjectDef::LoadFromStream(reader);
  const int32_t code = err::kStreamIndexDef;
  uint8_t type = reader.U8(code);
  // Only types 0 and 1 exist. Any other type is passed to Require with -1 and the index code, the
  // same path a bad column count takes below.
  if (type > 1) reader.Require(-1, code);
  index_type_ = static_cast<vov::IndexType>(type);
  unique_ = reader.Flag(code);
  primary_ = reader.Flag(code);
  int32_t count = reader.I32(code);
  root_page_no_ = reader.I32InRange(-1, INT32_MAX, code);
  // The count is checked only after the root page is read, against the bytes left for the columns.
  // This way a damaged count cannot make reserve allocate more columns than the stream could hold.
  if (count < 0 || count > reader.Remaining() / kColumnMinSize) reader.Require(-1, code);
  columns_.clear();
  columns_.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    IndexColumn c;
    c.field_name = reader.ShortString(err::kStreamIndexColumn);
    c.descending = reader.Flag(err::kStreamIndexColumn);
    c.case_insensitive = reader.Flag(err::kStreamIndexColumn);
    // The short key of the index is sized from this value: a damaged one must not size it.
    c.max_indexed_size = reader.I32InRange(0, kMaxIndexedSizeLimit, err::kStreamIndexColumn);
    columns_.push_back(std::move(c));
  }
  // Indexes read from a stream are never temporary, so any earlier temporary flag is dropped.
  // Session ID, table state and the rebuild flag keep whatever they held.
  temporary_ = false;
}

void IndexDef::SaveToStream(MetaWriter& writer) const {
  MetaObjectDef::SaveToStream(writer);
  // Write failures use the read codes shifted by kStreamWriteOffset, so reading and writing raise
  // different errors.
  const int32_t code = err::kStreamIndexDef + err::kStreamWriteOffset;
  const int32_t column_code = err::kStreamIndexColumn + err::kStreamWriteOffset;
  writer.U8(static_cast<uint8_t>(index_type_), code);
  // Flags go out as single bytes 0 or 1, the form the reader's Flag reads back.
  writer.U8(unique_ ? 1 : 0, code);
  writer.U8(primary_ ? 1 : 0, code);
  writer.I32(static_cast<int32_t>(columns_.size()), code);
  writer.I32(root_page_no_, code);
  for (const IndexColumn& c : columns_) {
    writer.ShortString(c.field_name, column_code);
    writer.U8(c.descending ? 1 : 0, column_code);
    writer.U8(c.case_insensitive ? 1 : 0, column_code);
    writer.I32(c.max_indexed_size, column_code);
  }
}

IndexDef* IndexDefs::AddCreated() {
  // A new definition starts with the defaults: B-tree, no columns, not unique, and root page -1.
  return static_cast<IndexDef*>(InternalAdd(std::make_unique<IndexDef>()));
}

int32_t IndexDefs::FindIndex(const std::vector<std::string>* field_names,
                             const std::vector<std::string>* asc_desc_list,
                             const std::vector<std::string>* case_sensitivity_list,
                             int32_t session_id, const FieldDefs& field_defs) const {
  // Null lists are rejected before any lengths are compared, each with its own code.
  if (!field_names) throw Exception(err::kFindIndexNilNames, "Nil pointer occured");
  if (!asc_desc_list) throw Exception(err::kFindIndexNilDirs, "Nil pointer occured");
  if (!case_sensitivity_list) throw Exception(err::kFindIndexNilCase, "Nil pointer occured");
  CheckLengths(field_names->size(), asc_desc_list->size(), err::kIndexListLengthsNamesDirs);
  CheckLengths(field_names->size(), case_sensitivity_list->size(), err::kIndexListLengthsNamesCase);
  const size_t n = field_names->size();
  // Definitions are tried in order and the first match wins. Only the first n columns are
  // compared, so an index on (A, B) serves a request for A alone. With empty lists, the first
  // eligible index matches.
  for (int i = 0; i < DefCount(); ++i) {
    const IndexDef* index = Index(i);
    if (static_cast<size_t>(index->ColumnCount()) < n) continue;
    // A temporary index is visible only to the session that owns it.
    if (index->Temporary() && index->SessionID() != session_id) continue;
    bool match = true;
    for (size_t k = 0; k < n && match; ++k) {
      const IndexColumn& col = index->Column(static_cast<int>(k));
      const std::string& name = (*field_names)[k];
      const std::string& dir = (*asc_desc_list)[k];
      const std::string& cs = (*case_sensitivity_list)[k];
      const FieldDef* field = field_defs.GetFieldDefByName(name);
      // When the name has no field, or the field is not a string, a "CASE" request also accepts
      // case-insensitive columns.
      const bool is_string = field && IsStringBaseType(field->BaseType());
      // Names match ignoring case. Only "ASC" and "DESC" constrain the direction, and any other
      // text accepts either. "NO_CASE" needs a case-insensitive column whatever the field type.
      // For example, the request ("name", "DESC", "NO_CASE") matches a column NAME that is
      // descending and case-insensitive.
      if (!SameNameIgnoringCase(col.field_name, name))
        match = false;
      else if ((dir == "ASC" && col.descending) || (dir == "DESC" && !col.descending))
        match = false;
      else if (is_string && cs == "CASE" && col.case_insensitive)
        match = false;
      else if (cs == "NO_CASE" && !col.case_insensitive)
        match = false;
    }
    // The result is the definition's ObjectID, not its position in the list.
    if (match) return index->ObjectID();
  }
  return -1;
}

}  // namespace vov
