/*
 * Implements the field and index definition lists and their conversion to and from the engine's
 * definitions. Both lists own their entries through unique_ptr, so a reference returned by Add or
 * AddFieldDef stays valid while more entries are added, until a Clear, Assign or delete. Lookups
 * and deletes compare names ignoring case. Index column lists travel as ";"-joined text:
 * SplitFieldList and JoinFieldList move between text and vectors, and EngineIndexDefOf and
 * AdvIndexDefOf turn that text into per-column engine settings and back.
 */
#include "db/components/table_defs.h"

#include <algorithm>

#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kFieldDefNotFound = 30349;
constexpr int32_t kIndexDefNotFound = 20190;
constexpr int32_t kIndexFieldNotInTable = 20050;
// The limit counts UTF-8 characters, not bytes.
constexpr size_t kMaxIndexNameChars = 255;

// Only space, tab, CR and LF are trimmed, and all-blank text becomes empty.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool ListHas(const std::vector<std::string>& list, const std::string& name) {
  // Membership test ignoring case, as the index lists need.
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return SameNameIgnoringCase(entry, name); });
}

// The first `max_chars` characters of UTF-8 text.
std::string CutToCharacters(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) do not start a character. Example: with a limit of 2, "aéb"
    // counts a and é, then meets b with chars == 2 and returns "aé", never cutting inside é.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  // Text within the limit is returned whole.
  return text;
}

}  // namespace

// Both ";" and "," split the list. For example, " A; b ,,C " gives A, b and C, because the empty
// entry between the commas is dropped.
std::vector<std::string> SplitFieldList(const std::string& list) {
  std::vector<std::string> names;
  std::string current;
  auto flush = [&] {
    std::string name = Trimmed(current);
    if (!name.empty()) names.push_back(name);
    current.clear();
  };
  for (char c : list) {
    if (c == ';' || c == ',') {
      flush();
    } else {
      current += c;
    }
  }
  // Adds the last name, which has no separator after it.
  flush();
  return names;
}

// Joins with ";" only. Empty names are kept, so {A, "", B} gives "A;;B", which SplitFieldList
// would read back as two names.
std::string JoinFieldList(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  return joined;
}

// --- Field definitions ---

AdvFieldDef& AdvFieldDefs::Add(const std::string& name, AdvancedFieldType data_type, int32_t size,
                               bool required, CompressionAlgorithm algorithm,
                               uint8_t compression_mode) {
  AdvFieldDef& def = AddFieldDef();
  def.name = name;
  def.data_type = data_type;
  def.size = size;
  def.required = required;
  def.blob_compression_algorithm = algorithm;
  def.blob_compression_mode = compression_mode;
  return def;
}

// The definition lives on the heap, so the returned reference survives later push_backs.
AdvFieldDef& AdvFieldDefs::AddFieldDef() {
  defs_.push_back(std::make_unique<AdvFieldDef>());
  return *defs_.back();
}

// Only the first case-insensitive match is removed; when there is none, the method throws.
void AdvFieldDefs::DeleteFieldDef(const std::string& field_name) {
  for (auto it = defs_.begin(); it != defs_.end(); ++it) {
    if (SameNameIgnoringCase((*it)->name, field_name)) {
      defs_.erase(it);
      return;
    }
  }
  throw Exception(kFieldDefNotFound, "Field '%s' not found", {field_name});
}

AdvFieldDef* AdvFieldDefs::Find(const std::string& name) {
  for (auto& def : defs_)
    if (SameNameIgnoringCase(def->name, name)) return def.get();
  return nullptr;
}

void AdvFieldDefs::Assign(const AdvFieldDefs& source) {
  // The self-check matters: without it, clear() would empty the source before anything was copied.
  if (&source == this) return;
  defs_.clear();
  // Deep copy, so the two lists share no entries.
  for (const auto& def : source.defs_) defs_.push_back(std::make_unique<AdvFieldDef>(*def));
}

// --- Index definitions ---

AdvIndexDef& AdvIndexDefs::Add(const std::string& name, const std::string& fields,
                               uint32_t options, bool temporary, const std::string& desc_fields,
                               const std::string& case_ins_fields,
                               const std::string& max_indexed_sizes) {
  AdvIndexDef& def = AddIndexDef();
  def.name = name;
  def.fields = fields;
  def.options = options;
  def.temporary = temporary;
  def.desc_fields = desc_fields;
  def.case_ins_fields = case_ins_fields;
  def.max_indexed_sizes = max_indexed_sizes;
  return def;
}

AdvIndexDef& AdvIndexDefs::AddIndexDef() {
  defs_.push_back(std::make_unique<AdvIndexDef>());
  return *defs_.back();
}

void AdvIndexDefs::DeleteIndexDef(const std::string& index_name) {
  for (auto it = defs_.begin(); it != defs_.end(); ++it) {
    if (SameNameIgnoringCase((*it)->name, index_name)) {
      defs_.erase(it);
      return;
    }
  }
  throw Exception(kIndexDefNotFound, "Index '%s' not found", {index_name});
}

AdvIndexDef* AdvIndexDefs::Find(const std::string& name) {
  for (auto& def : defs_)
    if (SameNameIgnoringCase(def->name, name)) return def.get();
  return nullptr;
}

void AdvIndexDefs::Assign(const AdvIndexDefs& source, bool skip_temporary_indexes) {
  if (&source == this) return;
  defs_.clear();
  for (const auto& def : source.defs_) {
    // The skip uses the temporary flag only; ImportTable also checks the names.
    if (skip_temporary_indexes && def->temporary) continue;
    defs_.push_back(std::make_unique<AdvIndexDef>(*def));
  }
}

// --- Conversions ---

void EngineIndexDefOf(const AdvIndexDef& def, const FieldDefs& fields, IndexDef& out,
                      int32_t invalid_name_code, int32_t missing_fields_code) {
  // A name that is empty or only whitespace is rejected before any column is read.
  if (Trimmed(def.name).empty())
    throw Exception(invalid_name_code, "Invalid index name '%s'", {def.name});
  const std::vector<std::string> names = SplitFieldList(def.fields);
  if (names.empty())
    throw Exception(missing_fields_code, "Cannot find index field '%s'", {def.fields});
  const std::vector<std::string> descending = SplitFieldList(def.desc_fields);
  const std::vector<std::string> case_insensitive = SplitFieldList(def.case_ins_fields);
  const std::vector<std::string> sizes = SplitFieldList(def.max_indexed_sizes);
  out.SetName(CutToCharacters(def.name, kMaxIndexNameChars));
  out.SetIndexType(IndexType::BTree);
  // Primary implies unique: either bit makes the engine index unique.
  out.SetUnique((def.options & (kIndexUnique | kIndexPrimary)) != 0);
  out.SetPrimary((def.options & kIndexPrimary) != 0);
  out.SetTemporary(def.temporary);
  // The column count is set before Column(i) is filled.
  out.SetColumnCount(static_cast<int>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    const FieldDef* field = fields.GetFieldDefByName(names[i]);
    if (field == nullptr)
      throw Exception(kIndexFieldNotInTable, "Cannot find index field '%s'", {names[i]});
    IndexColumn& column = out.Column(static_cast<int>(i));
    column.field_name = field->Name();
    // An empty desc_fields lets the descending option apply to every column; otherwise only the
    // listed columns are descending. Example: fields "A;B" with desc_fields "b" give A ascending
    // and B descending.
    column.descending = descending.empty() ? (def.options & kIndexDescending) != 0
                                           : ListHas(descending, names[i]);
    column.case_insensitive = case_insensitive.empty()
                                  ? (def.options & kIndexCaseInsensitive) != 0
                                  : ListHas(case_insensitive, names[i]);
    // Each column defaults to 20 unless max_indexed_sizes gives a value at its position. A size
    // that cannot be parsed raises invalid_name_code.
    column.max_indexed_size = 20;
    if (i < sizes.size()) {
      try {
        column.max_indexed_size = std::stoi(sizes[i]);
      } catch (const std::exception&) {
        throw Exception(invalid_name_code, "Invalid index name '%s'", {def.name});
      }
    }
  }
}

// The inverse of EngineIndexDefOf. All four lists are always written per column, and a single
// option is also set when a list covers every column.
AdvIndexDef AdvIndexDefOf(const IndexDef& def) {
  AdvIndexDef out;
  out.name = def.Name();
  std::vector<std::string> fields, descending, case_insensitive, sizes;
  for (int i = 0; i < def.ColumnCount(); ++i) {
    const IndexColumn& column = def.Column(i);
    fields.push_back(column.field_name);
    if (column.descending) descending.push_back(column.field_name);
    if (column.case_insensitive) case_insensitive.push_back(column.field_name);
    sizes.push_back(std::to_string(column.max_indexed_size));
  }
  out.fields = JoinFieldList(fields);
  out.desc_fields = JoinFieldList(descending);
  out.case_ins_fields = JoinFieldList(case_insensitive);
  out.max_indexed_sizes = JoinFieldList(sizes);
  if (def.Primary()) out.options |= kIndexPrimary;
  if (def.Unique()) out.options |= kIndexUnique;
  // A list that covers every column is what the single option says.
  if (!fields.empty() && descending.size() == fields.size()) out.options |= kIndexDescending;
  if (!fields.empty() && case_insensitive.size() == fields.size())
    out.options |= kIndexCaseInsensitive;
  out.temporary = def.Temporary();
  return out;
}

void EngineFieldDefOf(const AdvFieldDef& def, FieldDef& out) {
  out.SetName(def.name);
  out.SetFieldDefDataType(def.data_type, def.size);
  // A null default leaves the engine's own default untouched.
  if (!def.default_value.IsNull()) out.SetDefaultValue(def.default_value);
  out.SetAutoincIncrement(def.autoinc_increment);
  out.SetAutoincInitialValue(def.autoinc_initial_value);
  out.SetAutoincMinValue(def.autoinc_min_value);
  out.SetAutoincMaxValue(def.autoinc_max_value);
  out.SetAutoincCycled(def.autoinc_cycled);
  out.SetBLOBCompressionAlgorithm(static_cast<uint8_t>(def.blob_compression_algorithm));
  out.SetBLOBCompressionMode(def.blob_compression_mode);
  out.SetBLOBBlockSize(def.blob_block_size);
}

// object_id is carried over so that a restructure can find renamed columns. required, min_value
// and max_value keep their defaults; ReadRestructureFieldDefs fills them in from constraints.
AdvFieldDef AdvFieldDefOf(const FieldDef& def) {
  AdvFieldDef out;
  out.name = def.Name();
  out.object_id = def.ObjectID();
  out.data_type = def.AdvancedType();
  out.size = def.FieldSize();
  out.default_value = def.DefaultValue();
  out.autoinc_increment = def.AutoincIncrement();
  out.autoinc_initial_value = def.AutoincInitialValue();
  out.autoinc_min_value = def.AutoincMinValue();
  out.autoinc_max_value = def.AutoincMaxValue();
  out.autoinc_cycled = def.AutoincCycled();
  out.blob_compression_algorithm = static_cast<CompressionAlgorithm>(def.BLOBCompressionAlgorithm());
  out.blob_compression_mode = def.BLOBCompressionMode();
  out.blob_block_size = def.BLOBBlockSize();
  return out;
}

}  // namespace vov
