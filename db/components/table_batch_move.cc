// Moving the records of another dataset into this table: append, update, delete or make both
// hold the same records, matching records through a key index of this table.

#include <cmath>

#include "db/components/record_copy.h"
#include "db/components/table.h"
#include "db/engine/field_types.h"
#include "db/platform/collation.h"

namespace vov {

namespace {

// Calls `body` however the scope is left; nothing it raises gets out.
class Finally {
 public:
  // The body is copied in and called once, when the object is destroyed.
  explicit Finally(std::function<void()> body) : body_(std::move(body)) {}
  ~Finally() {
    try {
      body_();
    } catch (...) {
    }
  }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> body_;
};

void CopyMatchingFields(framework::DataSet& source, framework::DataSet& dest) {
  for (auto& [from, to] : MatchFieldsByName(source, dest)) {
    // A null source value clears the destination field instead of writing a null value into it.
    if (from->IsNull()) {
      to->Clear();
    } else {
      to->SetValue(from->Value());
    }
  }
}

}  // namespace

bool Table::BatchMove(framework::DataSet& source, BatchMoveType move_type,
                      const std::string& dst_index_name, std::string* log) {
  using T = BatchMoveType;
  std::string own_log;
  // Without a caller's log a local one collects the lines. The result compares the log with its
  // text on entry, so only lines added by this move count.
  std::string& report = log != nullptr ? *log : own_log;
  const std::string report_on_entry = report;
  const QByteArray source_position = source.Active() ? source.GetBookmark() : QByteArray();
  const bool was_open = Active();
  const QByteArray dest_position = was_open ? GetBookmark() : QByteArray();
  const bool fields_index = fields_index_;
  const std::string saved_index = index_name_;
  // The master is detached so that no master range limits which records GotoKey finds. While the
  // table is open the index is also cleared; the restore below puts both back.
  framework::DataSource* saved_master = MasterSource();
  SetMasterSource(nullptr);
  if (Active()) SetIndexFieldNames("");
  source.Open();

  // A missing table, or any Copy, is made anew from the source's definitions. A Table source gives
  // its restructure field definitions and its index definitions. Any other dataset gives only
  // name, type and size. For Copy, the existing table is deleted first.
  if (!Exists() || move_type == T::Copy) {
    Close();
    adv_field_defs_.Clear();
    adv_index_defs_.Clear();
    if (auto* table_source = dynamic_cast<Table*>(&source)) {
      adv_field_defs_.Assign(table_source->restructure_field_defs_);
      adv_index_defs_.Assign(table_source->IndexDefs(), true);
    } else {
      for (const framework::FieldDef& field : source.FieldDefs()) {
        AdvFieldDef& def = adv_field_defs_.AddFieldDef();
        def.name = field.name.toStdString();
        def.data_type = AdvancedTypeOfKind(field.kind);
        def.size = field.size;
      }
    }
    if (Exists()) DeleteTable();
    CreateTable();
  }
  Open();
  std::vector<std::string> created_indexes;
  // Runs on every exit, exceptions included. It calls the after event, settles any edit, drops
  // indexes made here (closing first), reopens a table that was open, restores the index mode and
  // text and both positions, and closes a table that was closed.
  Finally restore([&] {
    if (batch_move_events_.after) batch_move_events_.after(*this);
    if (Active()) CheckBrowseMode();
    for (const std::string& name : created_indexes) {
      try {
        Close();
        DeleteIndex(name);
      } catch (...) {
      }
    }
    if (!Active() && was_open) Open();
    if (Active()) {
      if (fields_index) {
        SetIndexFieldNames(saved_index);
      } else {
        SetIndexName(saved_index);
      }
      if (!dest_position.isEmpty() && BookmarkValid(dest_position)) GotoBookmark(dest_position);
    }
    SetMasterSource(saved_master);
    if (!source_position.isEmpty() && source.BookmarkValid(source_position))
      source.GotoBookmark(source_position);
    if (!was_open) Close();
  });

  // The index that says which record of this table matches a source record.
  std::string key_index;
  // The key is the named index, else the first primary index. Failing both, it is an ascending,
  // case-sensitive index over every non-calculated, non-blob source field this table also has. An
  // index made for this move is dropped by the restore. Copy uses no key: every record is
  // appended.
  if (move_type != T::Copy) {
    if (!dst_index_name.empty()) {
      key_index = dst_index_name;
    } else {
      AdvIndexDefs& defs = IndexDefs();
      for (int i = 0; i < defs.Count() && key_index.empty(); ++i)
        if ((defs.Item(i).options & kIndexPrimary) != 0) key_index = defs.Item(i).name;
      if (key_index.empty()) {
        std::vector<std::string> names, asc, cases;
        for (framework::Field* field : source.Fields()) {
          if (field->Calculated() || FindField(field->FieldName()) == nullptr) continue;
          if (IsBlobBaseType(AdvancedToBaseFieldType(AdvancedTypeOfKind(field->DataType()))))
            continue;
          names.push_back(field->FieldName().toStdString());
          asc.push_back("ASC");
          cases.push_back("CASE");
        }
        bool created = false;
        key_index = FindOrCreateIndex(names, asc, cases, &created);
        if (created) created_indexes.push_back(key_index);
      }
    }
    SetIndexName(key_index);
  }
  const int source_total = source.RecordCount();
  // Synchronize counts both passes. std::max keeps an empty source from dividing by zero. For
  // example, total 200 with done 50 reports 25.
  const int total = move_type == T::Synchronize ? source_total + RecordCount() : source_total;
  if (batch_move_events_.before) batch_move_events_.before(*this);
  bool go_on = true;
  auto report_progress = [&](int done) {
    if (!batch_move_events_.progress) return;
    const int percent = static_cast<int>(std::lround(100.0 * done / std::max(total, 1)));
    batch_move_events_.progress(*this, percent, go_on);
  };
  auto key_fields = [&] {
    std::vector<framework::Field*> fields;
    // The key fields come in index order, found through their field numbers.
    for (uint16_t no : IndexFieldMap())
      for (framework::Field* field : Fields())
        if (field->FieldNo() == no) fields.push_back(field);
    return fields;
  };
  int record_no = 0;
  for (source.First(); !source.Eof() && go_on; source.Next()) {
    ++record_no;
    // Progress is reported before each record, and a cleared go_on stops the loop before that
    // record is moved.
    report_progress(record_no);
    if (!go_on) break;
    bool found = false;
    if (move_type != T::Copy) {
      SetKey();
      for (framework::Field* field : key_fields()) {
        framework::Field* from = source.FindField(field->FieldName());
        // A key field missing from the source, or null there, is cleared.
        if (from == nullptr || from->IsNull()) {
          field->Clear();
        } else {
          field->SetValue(from->Value());
        }
      }
      found = GotoKey();
    }
    try {
      // A found record is edited for AppendUpdate, Update and Synchronize, and deleted for Delete.
      // A missing record is appended for Append, AppendUpdate, Copy and Synchronize. Every other
      // case does nothing.
      if (found) {
        if (move_type == T::AppendUpdate || move_type == T::Update ||
            move_type == T::Synchronize) {
          Edit();
          CopyMatchingFields(source, *this);
          Post();
        } else if (move_type == T::Delete) {
          Delete();
        }
      } else if (move_type == T::Append || move_type == T::AppendUpdate || move_type == T::Copy ||
                 move_type == T::Synchronize) {
        Append();
        CopyMatchingFields(source, *this);
        Post();
      }
    } catch (...) {
      // The failing record is cancelled and logged with its 1-based number, and the loop goes on.
      const std::string text = CurrentExceptionText();
      try {
        Cancel();
      } catch (...) {
      }
      report += "Record #" + std::to_string(record_no) + " was not moved due to error: " + text +
                "\n";
    }
  }
  // This second pass walks this table, looking each key up in the source. A record is deleted when
  // the source lacks its key, and no Next follows a delete.
  if (move_type == T::Synchronize && go_on) {
    // Records of this table that the source does not have go.
    const std::vector<framework::Field*> keys = key_fields();
    QStringList names;
    for (framework::Field* field : keys) names << field->FieldName();
    int done = source_total;
    First();
    while (!Eof() && go_on) {
      report_progress(++done);
      if (!go_on) break;
      QVariantList values;
      for (framework::Field* field : keys) values << field->Value();
      if (!source.Locate(names.join(';'), values)) {
        Delete();
      } else {
        Next();
      }
    }
  }
  // The move succeeds only if it was not stopped and added nothing to the log.
  return go_on && report == report_on_entry;
}

}  // namespace vov
