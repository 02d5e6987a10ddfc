/*
 * Serializes constraint definitions (not-null, check, unique and primary key) to and from the
 * metadata stream, copies them between lists and keeps them in step with the table's fields and
 * indexes. ConstraintDefs writes an item count and then, for each item, a type byte followed by
 * the item's own fields. On load, that type byte picks the class through AddOfType before the new
 * item reads itself. Not-null and check items store their names with a one-byte count, while
 * unique and primary items use a four-byte count. The free functions resolve column object numbers
 * by name, name unnamed not-null and check constraints, derive a unique or primary constraint from
 * an index, drop the constraint of an index and rename a column everywhere it is listed.
 */
#include "db/engine/constraint_def.h"

#include <mutex>
#include <random>

#include "db/engine/engine_errors.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/meta_io.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {

namespace {

// The write code is the read code plus the shared write offset, the same pattern the other stream
// codes below follow.
constexpr int32_t kReadCode = err::kStreamConstraintDef;
constexpr int32_t kWriteCode = err::kStreamConstraintDef + err::kStreamWriteOffset;
// A name nested in a constraint item is a count of L + 1 followed by the name's own length byte
// L and its characters. A name may take all 255 bytes of a short string: in the one-byte count
// L + 1 = 256 wraps to 0, which no shorter name can produce, so 0 reads as 256. Cutting the
// name instead would leave a constraint that no longer finds its column when the table opens.
void WriteNameByteCounted(MetaWriter& w, const std::string& name) {
  std::string s = ShortStringOf(name);
  // Example: a 10-byte name writes the count 11, then the short string's own length byte 10 and
  // its 10 bytes.
  w.U8(static_cast<uint8_t>((s.size() + 1) & 0xFF), kWriteCode);
  w.ShortString(s, kWriteCode);
}

// Same layout as the byte-counted form, but the count is a 32-bit integer, so a 255-byte name
// stores 256 with no wrap; unique and primary items use this form.
void WriteNameLongCounted(MetaWriter& w, const std::string& name) {
  std::string s = ShortStringOf(name);
  w.I32(static_cast<int32_t>(s.size() + 1), kWriteCode);
  w.ShortString(s, kWriteCode);
}

// The count must lie in 1..256 and equal the read string's length plus one. Any other count, or
// one that disagrees with the string, goes to Require(-1, kReadCode). The range is tested before
// the string is read.
std::string ReadCountedName(MetaReader& r, int32_t count) {
  if (count < 1 || count > 256) r.Require(-1, kReadCode);
  std::string s = r.ShortString(kReadCode);
  if (static_cast<int32_t>(s.size()) + 1 != count) r.Require(-1, kReadCode);
  return s;
}

std::string ReadNameByteCounted(MetaReader& r) {
  const uint8_t count = r.U8(kReadCode);
  // Count byte 0 followed by a 255-byte string passes the check in ReadCountedName, because 255 +
  // 1 equals 256.
  return ReadCountedName(r, count == 0 ? 256 : count);
}
// No wrap here: a four-byte count of 0 or above 256 is rejected outright.
std::string ReadNameLongCounted(MetaReader& r) { return ReadCountedName(r, r.I32(kReadCode)); }

}  // namespace

// The type is copied only from another constraint, so a source of a different kind keeps this
// object's type.
void ConstraintDef::Assign(const MetaObjectDef& source) {
  MetaObjectDef::Assign(source);
  if (const auto* src = dynamic_cast<const ConstraintDef*>(&source))
    constraint_type_ = src->constraint_type_;
}

void ConstraintDefNotNull::Assign(const MetaObjectDef& source) {
  ConstraintDef::Assign(source);
  // The source may also be a check constraint, which derives from this class; names and object
  // numbers are copied only when the cast succeeds.
  const auto* src = dynamic_cast<const ConstraintDefNotNull*>(&source);
  if (!src) return;
  table_schema_name = src->table_schema_name;
  table_name = src->table_name;
  column_name = src->column_name;
  table_schema_object_id = src->table_schema_object_id;
  table_object_id = src->table_object_id;
  column_object_id = src->column_object_id;
}

void ConstraintDefNotNull::SetNames(const std::string& column, const std::string& table,
                                    const std::string& schema) {
  // All three names are checked before the first assignment, which is what lets a rejected name
  // leave every field unchanged.
  for (const std::string* name : {&column, &table, &schema}) RequireStorableName(*name);
  column_name = column;
  table_name = table;
  table_schema_name = schema;
  SetSchemaName(schema);
}

// The order here must mirror SaveToStream: the base definition, three object numbers, then the
// schema, table and column names.
void ConstraintDefNotNull::LoadFromStream(MetaReader& reader) {
  MetaObjectDef::LoadFromStream(reader);
  table_schema_object_id = reader.I32(kReadCode);
  table_object_id = reader.I32(kReadCode);
  column_object_id = reader.I32(kReadCode);
  table_schema_name = ReadNameByteCounted(reader);
  table_name = ReadNameByteCounted(reader);
  column_name = ReadNameByteCounted(reader);
}

// Check constraints append their two bounds after these fields, so this layout is the prefix of a
// check item.
void ConstraintDefNotNull::SaveToStream(MetaWriter& writer) const {
  MetaObjectDef::SaveToStream(writer);
  writer.I32(table_schema_object_id, kWriteCode);
  writer.I32(table_object_id, kWriteCode);
  writer.I32(column_object_id, kWriteCode);
  WriteNameByteCounted(writer, table_schema_name);
  WriteNameByteCounted(writer, table_name);
  WriteNameByteCounted(writer, column_name);
}

void ConstraintDefCheck::Assign(const MetaObjectDef& source) {
  ConstraintDefNotNull::Assign(source);
  if (const auto* src = dynamic_cast<const ConstraintDefCheck*>(&source)) {
    min_value.Assign(src->min_value, true);
    max_value.Assign(src->max_value, true);
  }
}

// A check item is a full not-null item followed by the minimum value and then the maximum value.
void ConstraintDefCheck::LoadFromStream(MetaReader& reader) {
  ConstraintDefNotNull::LoadFromStream(reader);
  min_value.LoadFromStream(reader, err::kStreamValue);
  max_value.LoadFromStream(reader, err::kStreamValue);
}

void ConstraintDefCheck::SaveToStream(MetaWriter& writer) const {
  ConstraintDefNotNull::SaveToStream(writer);
  min_value.SaveToStream(writer, err::kStreamValue + err::kStreamWriteOffset);
  max_value.SaveToStream(writer, err::kStreamValue + err::kStreamWriteOffset);
}

// The column list is copied whole, each column's object number included.
void ConstraintDefUnique::Assign(const MetaObjectDef& source) {
  ConstraintDef::Assign(source);
  const auto* src = dynamic_cast<const ConstraintDefUnique*>(&source);
  if (!src) return;
  table_schema_name = src->table_schema_name;
  table_name = src->table_name;
  index_name = src->index_name;
  table_schema_object_id = src->table_schema_object_id;
  table_object_id = src->table_object_id;
  index_object_id = src->index_object_id;
  columns = src->columns;
}

// Unlike the not-null form, every name in this item is long-counted, and the columns follow the
// three names.
void ConstraintDefUnique::LoadFromStream(MetaReader& reader) {
  MetaObjectDef::LoadFromStream(reader);
  table_schema_object_id = reader.I32(kReadCode);
  table_object_id = reader.I32(kReadCode);
  index_object_id = reader.I32(kReadCode);
  table_schema_name = ReadNameLongCounted(reader);
  table_name = ReadNameLongCounted(reader);
  index_name = ReadNameLongCounted(reader);
  // The count is bounded by the bytes still left before reserve sees it. With 90 bytes remaining,
  // at most 10 columns pass, so a corrupted count cannot request a huge allocation.
  int32_t count = reader.I32(kReadCode);
  // A column takes at least 9 bytes: its object number, a count and a length byte.
  if (count < 0 || count > reader.Remaining() / 9) reader.Require(-1, kReadCode);
  // Clearing first lets a reused object take exactly the stream's columns.
  columns.clear();
  columns.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    ConstraintColumn c;
    c.column_object_id = reader.I32(kReadCode);
    c.column_name = ReadNameLongCounted(reader);
    columns.push_back(std::move(c));
  }
}

void ConstraintDefUnique::SaveToStream(MetaWriter& writer) const {
  MetaObjectDef::SaveToStream(writer);
  writer.I32(table_schema_object_id, kWriteCode);
  writer.I32(table_object_id, kWriteCode);
  writer.I32(index_object_id, kWriteCode);
  WriteNameLongCounted(writer, table_schema_name);
  WriteNameLongCounted(writer, table_name);
  WriteNameLongCounted(writer, index_name);
  writer.I32(static_cast<int32_t>(columns.size()), kWriteCode);
  for (const ConstraintColumn& c : columns) {
    writer.I32(c.column_object_id, kWriteCode);
    WriteNameLongCounted(writer, c.column_name);
  }
}

// FK (1) and any value outside the enum fall to null, which the callers turn into an error.
ConstraintDef* ConstraintDefs::AddOfType(ConstraintType type) {
  switch (type) {
    case ConstraintType::PK:
      return AddPK();
    case ConstraintType::Unique:
      return AddUnique();
    case ConstraintType::NotNull:
      return AddNotNull();
    case ConstraintType::Check:
      return AddCheck();
    default:
      return nullptr;
  }
}

// Each Add creates the object, gives ownership to the list through InternalAdd and casts the
// returned base pointer back to the class just made.
ConstraintDefNotNull* ConstraintDefs::AddNotNull() {
  return static_cast<ConstraintDefNotNull*>(InternalAdd(std::make_unique<ConstraintDefNotNull>()));
}
ConstraintDefCheck* ConstraintDefs::AddCheck() {
  return static_cast<ConstraintDefCheck*>(InternalAdd(std::make_unique<ConstraintDefCheck>()));
}
// ConstraintDefPrimary adds no fields to ConstraintDefUnique, so a primary item loads and saves
// exactly like a unique one.
ConstraintDefPrimary* ConstraintDefs::AddPK() {
  return static_cast<ConstraintDefPrimary*>(InternalAdd(std::make_unique<ConstraintDefPrimary>()));
}
ConstraintDefUnique* ConstraintDefs::AddUnique() {
  return static_cast<ConstraintDefUnique*>(InternalAdd(std::make_unique<ConstraintDefUnique>()));
}

void ConstraintDefs::LoadFromStream(MetaReader& reader) {
  Clear();
  // loaded_item_count_ keeps the count as read, separate from the items added below.
  int32_t count = ReadCount(reader);
  loaded_item_count_ = count;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t type = reader.U8(err::kStreamConstraintType);
    // Any byte is cast; a value without a class, FK included, gets null and raises with the byte
    // in the message.
    ConstraintDef* def = AddOfType(static_cast<ConstraintType>(type));
    if (!def)
      throw Exception(err::kUnknownConstraintType, "Unknown Constraint Type: '%d'",
                      {static_cast<int64_t>(type)});
    def->LoadFromStream(reader);
  }
}

void ConstraintDefs::SaveToStream(MetaWriter& writer) const {
  // The count, type bytes and items are written in the order LoadFromStream reads them.
  writer.I32(DefCount(), err::kStreamListCount + err::kStreamWriteOffset);
  for (int i = 0; i < DefCount(); ++i) {
    writer.U8(static_cast<uint8_t>(Constraint(i)->Type()),
              err::kStreamConstraintType + err::kStreamWriteOffset);
    Constraint(i)->SaveToStream(writer);
  }
}

void ConstraintDefs::Assign(const MetaObjectDefs& source) {
  // Items are rebuilt in source order. A source that is not a constraint, or one of a type
  // AddOfType refuses, raises and leaves the items copied before it.
  Clear();
  for (int i = 0; i < source.DefCount(); ++i) {
    const auto* src = dynamic_cast<const ConstraintDef*>(source.Def(i));
    ConstraintDef* def = src ? AddOfType(src->Type()) : nullptr;
    if (!def) throw Exception(err::kConstraintAssignNotImplemented, "Not implemented yet");
    def->Assign(*src);
  }
}

// Matching is by name. For primary and unique items the index is looked up only to confirm that it
// exists, and index_object_id is not changed here.
void LinkConstraintObjectIds(ConstraintDefs& constraints, const FieldDefs& fields,
                             const IndexDefs& indexes) {
  for (int i = 0; i < constraints.DefCount(); ++i) {
    ConstraintDef* c = constraints.Constraint(i);
    switch (c->Type()) {
      case ConstraintType::PK:
      case ConstraintType::Unique: {
        // Primary items are ConstraintDefPrimary, which derives from ConstraintDefUnique, so both
        // cases share this cast.
        auto* u = static_cast<ConstraintDefUnique*>(c);
        const bool pk = c->Type() == ConstraintType::PK;
        if (!indexes.GetIndexDefByName(u->index_name))
          throw Exception(pk ? err::kPkIndexNotFound : err::kUniqueIndexNotFound,
                          "Index '%s' not found", {u->index_name});
        // A missing field raises at once, and columns earlier in the list keep the numbers already
        // set.
        for (ConstraintColumn& col : u->columns) {
          const FieldDef* f = fields.GetFieldDefByName(col.column_name);
          if (!f)
            throw Exception(pk ? err::kPkFieldNotFound : err::kUniqueFieldNotFound,
                            "Field '%s' not found", {col.column_name});
          col.column_object_id = f->ObjectID();
        }
        break;
      }
      case ConstraintType::NotNull:
      case ConstraintType::Check: {
        // ConstraintDefCheck derives from ConstraintDefNotNull, so both kinds resolve their single
        // column here.
        auto* n = static_cast<ConstraintDefNotNull*>(c);
        const FieldDef* f = fields.GetFieldDefByName(n->column_name);
        if (!f) throw Exception(err::kFieldNotFoundCheck, "Field '%s' not found", {n->column_name});
        n->column_object_id = f->ObjectID();
        break;
      }
      default:
        throw Exception(err::kLinkNotImplemented, "Not implemented yet");
    }
  }
}

namespace {

// One generator for the whole process, seeded once. The mutex serializes calls to it. The result
// lies in 0..65534, at most five digits, which matches the five bytes kept free for the suffix.
uint32_t RandomSuffix() {
  static std::mutex mutex;
  static std::minstd_rand generator(std::random_device{}());
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<uint32_t>(generator() % 65535);
}

// A name held by the item being named does not count as taken.
bool NameTaken(const ConstraintDefs& constraints, const std::string& name,
               const MetaObjectDef* self) {
  int i = constraints.GetDefNumberByName(name);
  return i >= 0 && constraints.Def(i) != self;
}

}  // namespace

void FillConstraintAutoNames(ConstraintDefs& constraints, const std::string& table_name) {
  // Constraint names stay within 254 bytes, base and five-digit suffix together.
  constexpr size_t kBaseMax = 254 - 5;
  for (int i = 0; i < constraints.DefCount(); ++i) {
    ConstraintDef* c = constraints.Constraint(i);
    // Named items are left as they are; only empty names are filled.
    if (!c->Name().empty()) continue;
    const char* kind;
    if (c->Type() == ConstraintType::NotNull)
      kind = "C_NotNull";
    else if (c->Type() == ConstraintType::Check)
      kind = "C_Check";
    else
      throw Exception(err::kAutoNameNotImplemented, "Not implemented yet");
    // The cast also covers check items, which derive from ConstraintDefNotNull.
    const auto* n = static_cast<ConstraintDefNotNull*>(c);
    // Example: table T and column A give "$C_NotNull$T$A".
    std::string base = std::string("$") + kind + "$" + table_name + "$" + n->column_name;
    // The base is cut at a UTF-8 character boundary to at most 249 bytes, so a five-digit suffix
    // still fits in 254.
    base = base.substr(0, Utf8CutLength(base, kBaseMax));
    std::string name = base;
    // A few random suffixes first, then an exhaustive scan: the search always ends.
    for (int attempt = 0; NameTaken(constraints, name, c) && attempt < 64; ++attempt)
      name = base + std::to_string(RandomSuffix());
    // Suffixes 0 through 65534 are tried in order; once all are taken, the function raises.
    for (uint32_t k = 0; NameTaken(constraints, name, c); ++k) {
      if (k > 65534) throw Exception(err::kAutoNameNotImplemented, "Not implemented yet");
      name = base + std::to_string(k);
    }
    c->SetName(name);
  }
}

std::unique_ptr<ConstraintDefUnique> ConstraintFromIndex(const IndexDef& index) {
  std::unique_ptr<ConstraintDefUnique> c;
  std::string name;
  // Primary is tested before unique, so an index that is both yields a primary-key constraint.
  if (index.Primary()) {
    c = std::make_unique<ConstraintDefPrimary>();
    name = "C_PK";
  } else if (index.Unique()) {
    c = std::make_unique<ConstraintDefUnique>();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  // Example: a primary index on A and B gives "C_PK$A$B". The columns carry names only, and their
  // object numbers stay -1 until LinkConstraintObjectIds runs.
  for (int i = 0; i < index.ColumnCount(); ++i) {
    name += "$" + index.Column(i).field_name;
    ConstraintColumn col;
    col.column_name = index.Column(i).field_name;
    c->columns.push_back(std::move(col));
  }
  // The name is cut to 255 bytes at a UTF-8 boundary.
  c->SetName(name.substr(0, Utf8CutLength(name, 255)));
  c->index_name = index.Name();
  c->index_object_id = index.ObjectID();
  return c;
}

// Only the first match is removed. Returning right after Delete also keeps the loop from running
// over the shifted positions.
void DeleteConstraintForIndexID(ConstraintDefs& constraints, int32_t index_object_id) {
  for (int i = 0; i < constraints.DefCount(); ++i) {
    ConstraintDef* c = constraints.Constraint(i);
    if ((c->Type() == ConstraintType::PK || c->Type() == ConstraintType::Unique) &&
        static_cast<ConstraintDefUnique*>(c)->index_object_id == index_object_id) {
      constraints.Delete(i);
      return;
    }
  }
}

// Names are compared ignoring case and replaced with new_field_name as given. Object numbers are
// not touched.
void RenameFieldInDefinitions(IndexDefs& indexes, ConstraintDefs& constraints,
                              const std::string& field_name, const std::string& new_field_name) {
  for (int i = 0; i < indexes.DefCount(); ++i) {
    IndexDef* index = indexes.Index(i);
    for (int k = 0; k < index->ColumnCount(); ++k)
      if (SameNameIgnoringCase(index->Column(k).field_name, field_name))
        index->Column(k).field_name = new_field_name;
  }
  for (int i = 0; i < constraints.DefCount(); ++i) {
    ConstraintDef* c = constraints.Constraint(i);
    if (c->Type() == ConstraintType::NotNull || c->Type() == ConstraintType::Check) {
      auto* n = static_cast<ConstraintDefNotNull*>(c);
      if (SameNameIgnoringCase(n->column_name, field_name)) n->column_name = new_field_name;
    } else if (c->Type() == ConstraintType::PK || c->Type() == ConstraintType::Unique) {
      for (ConstraintColumn& col : static_cast<ConstraintDefUnique*>(c)->columns)
        if (SameNameIgnoringCase(col.column_name, field_name)) col.column_name = new_field_name;
    }
  }
}

}  // namespace vov
