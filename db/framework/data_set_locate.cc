// Finding a record by the values of some of its fields.
#include "db/framework/data_set.h"

namespace vov::framework {

// Finds a record by key values with a forward scan of the storage cursor. Locate and Lookup both
// go through FindForLocate. It resolves the ';'-separated names with FieldList and converts each
// key value to its field's stored form. InternalLocate then rewinds and reads records one by one
// into the display buffer until Matches accepts one. Locate rebuilds the ring around the hit with
// Resync and fires the scroll events. Lookup only reads the result fields at the cursor. A record
// not found gives false or an invalid QVariant.
std::vector<Field*> DataSet::FieldList(const QString& names) const {
  std::vector<Field*> fields;
  for (const QString& name : names.split(';', Qt::SkipEmptyParts)) {
    if (!name.trimmed().isEmpty()) fields.push_back(FieldByName(name.trimmed()));
  }
  // Names are trimmed and blank parts skipped, so "; ;" gives no fields and raises, while " a ; b
  // " gives a and b.
  if (fields.empty()) Raise("No key fields given");
  return fields;
}

bool DataSet::Matches(const std::vector<Field*>& fields, const QVariantList& values,
                      LocateOptions options) const {
  // Values are matched by position; FindForLocate has already checked that there are as many
  // values as fields.
  for (size_t i = 0; i < fields.size(); ++i) {
    const QVariant have = fields[i]->Value();
    const QVariant& want = values[static_cast<qsizetype>(i)];
    // Null (an invalid QVariant) matches only Null.
    if (!want.isValid() || !have.isValid()) {
      if (want.isValid() != have.isValid()) return false;
      continue;
    }
    if (want.typeId() == QMetaType::QString && have.typeId() == QMetaType::QString) {
      const Qt::CaseSensitivity cs =
          options.case_insensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
      const QString text = have.toString();
      // With partial_key, a stored "Smithson" matches a wanted "Smith".
      const bool equal = options.partial_key ? text.startsWith(want.toString(), cs)
                                             : text.compare(want.toString(), cs) == 0;
      if (!equal) return false;
    } else if (have != want) {
      return false;
    }
  }
  return true;
}

bool DataSet::InternalLocate(const std::vector<Field*>& fields, const QVariantList& values,
                             LocateOptions options) {
  InternalFirst();
  for (;;) {
    // The first result other than OK ends the scan as not found.
    if (GetRecord(*display_buffer_, GetMode::Next, false) != GetResult::OK) return false;
    bool found = false;
    // The fields read the record just fetched, whatever the visible record is.
    ReadAtCursor([&] { found = Matches(fields, values, options); });
    if (found) return true;
  }
}

bool DataSet::FindForLocate(const QString& key_fields, const QVariantList& key_values,
                            LocateOptions options) {
  const std::vector<Field*> fields = FieldList(key_fields);
  if (static_cast<qsizetype>(fields.size()) != key_values.size())
    Raise(QString("%1 key fields but %2 key values").arg(fields.size()).arg(key_values.size()));
  QVariantList values;
  for (size_t i = 0; i < fields.size(); ++i)
    values << fields[i]->Convert(key_values[static_cast<qsizetype>(i)]);
  // Called before the scan, which moves the storage cursor off the record the ring last placed it
  // on.
  CursorPosChanged();
  return InternalLocate(fields, values, options);
}

bool DataSet::Locate(const QString& key_fields, const QVariantList& key_values,
                     LocateOptions options) {
  CheckBrowseMode();
  // BeforeScroll fires even when nothing is found, but AfterScroll fires only after a hit.
  DoEvent(BeforeScroll_);
  if (!FindForLocate(key_fields, key_values, options)) return false;
  Resync(kResyncExact | kResyncCenter);
  DoEvent(AfterScroll_);
  return true;
}

QVariant DataSet::Lookup(const QString& key_fields, const QVariantList& key_values,
                         const QString& result_fields) {
  CheckBrowseMode();
  // Result names are resolved before the search, so a bad name raises before the cursor moves.
  const std::vector<Field*> results = FieldList(result_fields);
  if (!FindForLocate(key_fields, key_values, {})) return {};
  QVariantList values;
  ReadAtCursor([&] {
    for (const Field* field : results) values << field->Value();
  });
  if (values.isEmpty()) return {};
  // One result field gives its plain value; several give a QVariantList in the order named.
  return results.size() == 1 ? values.front() : QVariant(values);
}

}  // namespace vov::framework
