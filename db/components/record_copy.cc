// The record loop shared by the whole-table operations.

#include "db/components/record_copy.h"

#include <algorithm>
#include <exception>

#include "db/components/data_set.h"
#include "db/engine/variant.h"
#include "db/platform/collation.h"

namespace vov {

namespace {

// Engine values go across whole when both sides are engine datasets of one storage type:
// no field kind of the host layer stands between (extended numbers, GUIDs, bytes keep their
// exact form).
struct FieldCopier {
  framework::Field* source;
  framework::Field* dest;
  bool engine_values = false;
  int32_t source_no = -1;  // visible field numbers
  int32_t dest_no = -1;
};

// The engine's base type of a visible field, or Unknown when the dataset has no cursor or the
// number is outside its visible definitions; Unknown never matches, so such a pair falls back to
// host values.
BaseFieldType BaseTypeOf(DataSet& data_set, int32_t visible_no) {
  LocalCursor* cursor = data_set.Handle();
  if (cursor == nullptr || visible_no < 0 || visible_no >= cursor->VisibleFieldDefs().DefCount())
    return BaseFieldType::Unknown;
  return cursor->VisibleFieldDefs().Field(visible_no)->BaseType();
}

// On the engine path the raw value is read and written by visible field number; otherwise a null
// source clears the destination field and any other value goes through the host field's own
// conversion.
void CopyOne(const FieldCopier& c) {
  if (c.engine_values) {
    auto& source = static_cast<DataSet&>(*c.source->DataSetOf());
    auto& dest = static_cast<DataSet&>(*c.dest->DataSetOf());
    Variant value;
    source.GetFieldValue(value, c.source_no, false);
    dest.SetFieldValue(value, c.dest_no, false);
    return;
  }
  if (c.source->IsNull()) {
    c.dest->Clear();
  } else {
    c.dest->SetValue(c.source->Value());
  }
}

}  // namespace

// Rethrows the exception being handled, so it may only be called inside a catch block; anything
// that is not a std::exception gives "Unknown error".
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::vector<std::pair<framework::Field*, framework::Field*>> MatchFieldsByName(
    framework::DataSet& source, framework::DataSet& dest) {
  std::vector<std::pair<framework::Field*, framework::Field*>> pairs;
  for (framework::Field* field : dest.Fields()) {
    // Calculated destination fields are never paired, since there is nothing stored to write.
    if (field->Calculated()) continue;
    framework::Field* from = source.FindField(field->FieldName());
    if (from != nullptr) pairs.emplace_back(from, field);
  }
  return pairs;
}

bool CopyRecords(framework::DataSet& source, framework::DataSet& dest, const RecordCopy& copy,
                 bool& go_on, std::string& log) {
  // Without name matching, the caller's pairs are copied and used as they are.
  auto pairs = copy.match_by_name ? MatchFieldsByName(source, dest) : copy.fields;
  std::vector<FieldCopier> copiers;
  auto* engine_source = dynamic_cast<DataSet*>(&source);
  auto* engine_dest = dynamic_cast<DataSet*>(&dest);
  for (auto& [from, to] : pairs) {
    FieldCopier c{from, to};
    // Only a stored source field read from an engine dataset into an engine dataset can take the
    // engine path; FieldNo is 1-based, hence the minus one.
    if (engine_source != nullptr && engine_dest != nullptr && !from->Calculated()) {
      c.source_no = from->FieldNo() - 1;
      c.dest_no = to->FieldNo() - 1;
      const BaseFieldType type = BaseTypeOf(*engine_source, c.source_no);
      c.engine_values = type != BaseFieldType::Unknown && type == BaseTypeOf(*engine_dest, c.dest_no);
    }
    copiers.push_back(c);
  }
  // The copy starts at the source's first record wherever its cursor stood, and leaves the cursor
  // past the end.
  source.First();
  const int total = source.RecordCount();
  int record_no = 0;
  int last_percent = -1;
  while (!source.Eof()) {
    ++record_no;
    dest.Append();
    for (const FieldCopier& c : copiers) {
      try {
        CopyOne(c);
      } catch (...) {
        // Without ignore_errors the half-filled appended record is cancelled before the failure
        // propagates, so nothing partial is posted.
        if (!copy.ignore_errors) {
          dest.Cancel();
          throw;
        }
        log += "Error copying table \"" + copy.table_name + "\". Record #" +
               std::to_string(record_no) + ", field '" + c.dest->FieldName().toStdString() +
               "' was copied with Null value due to error: " + CurrentExceptionText() + "\n";
        // Clearing can fail as well; that failure is swallowed so the remaining fields of the
        // record are still copied.
        try {
          c.dest->Clear();
        } catch (...) {
        }
      }
    }
    try {
      dest.Post();
    } catch (...) {
      // The message is taken while the Post failure is still the exception being handled, before
      // Cancel runs.
      const std::string text = CurrentExceptionText();
      dest.Cancel();
      if (!copy.ignore_errors) throw;
      log += "Error copying table \"" + copy.table_name + "\". Record #" +
             std::to_string(record_no) + " was not imported due to error: " + text + "\n";
    }
    if (copy.after_record) copy.after_record();
    if (copy.progress) {
      // The 64-bit product keeps wide progress ranges from overflowing. With range 0..100 and 4
      // records, record 1 reports 25 and record 4 reports 100. An empty count treats every record
      // as done and reports max_progress.
      const int done = total > 0 ? std::min(record_no, total) : 1;
      const int percent = copy.min_progress + static_cast<int>(
          static_cast<int64_t>(copy.max_progress - copy.min_progress) * done / std::max(total, 1));
      // Every change of the percentage is reported, and so is the last record.
      if (percent != last_percent || record_no == total) {
        last_percent = percent;
        copy.progress(percent, go_on);
        if (!go_on) return false;
      }
    } else if (!go_on) {
      return false;
    }
    source.Next();
  }
  return true;
}

}  // namespace vov
