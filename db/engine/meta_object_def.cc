/*
 * Implements the name-and-ID header shared by metadata definitions and the owned, ordered list
 * that holds them. A list loads by reading a count, checking it against the remaining stream
 * bytes, then asking InternalAddCreated for each item and letting that item read itself. Saving
 * counts the items IsStored accepts before writing any, so the count precedes exactly that many
 * items. Name lookups compare upper-cased text, so names differing only in case clash in Assign.
 */
#include "db/engine/meta_object_def.h"

#include "db/engine/engine_errors.h"
#include "db/engine/meta_io.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {
constexpr int32_t kNameTooLong = 10425;
}  // namespace

void RequireStorableName(const std::string& name) {
  // Measured in bytes, matching the one-byte length prefix the writer stores.
  if (name.size() > kMaxNameBytes)
    throw Exception(kNameTooLong, "Name '%s' is longer than 255 bytes", {name});
}

void MetaObjectDef::SetName(std::string name) {
  RequireStorableName(name);
  name_ = std::move(name);
}

void MetaObjectDef::Assign(const MetaObjectDef& source) {
  name_ = source.name_;
  object_id_ = source.object_id_;
  schema_name_ = source.schema_name_;
  schema_id_ = source.schema_id_;
}

void MetaObjectDef::LoadFromStream(MetaReader& reader) {
  // Schema name and ID are not read and keep their current values.
  name_ = reader.ShortString(err::kStreamItemHeader);
  object_id_ = reader.I32(err::kStreamItemHeader);
}

void MetaObjectDef::SaveToStream(MetaWriter& writer) const {
  // Write failures use the read code shifted by kStreamWriteOffset, keeping the two directions of
  // the same item apart.
  const int32_t code = err::kStreamItemHeader + err::kStreamWriteOffset;
  writer.ShortString(name_, code);
  writer.I32(object_id_, code);
}

MetaObjectDef* MetaObjectDefs::InternalAdd(std::unique_ptr<MetaObjectDef> def) {
  defs_.push_back(std::move(def));
  return defs_.back().get();
}

MetaObjectDef* MetaObjectDefs::InternalAddCreated() {
  // The base list cannot create an element of the right class, so loading or assigning into a
  // plain MetaObjectDefs raises here; subclasses override it.
  throw Exception(err::kNotOverridden, "The method '%s' not overrided in class '%s'",
                  {std::string("InternalAddCreated"), std::string("MetaObjectDefs")});
}

int32_t MetaObjectDefs::ReadCount(MetaReader& reader) const {
  int32_t count = reader.I32(err::kStreamListCount);
  // Each item takes at least MinItemSize bytes: with 50 bytes left and the default 5, any count
  // above 10 is rejected before one item is created.
  if (count < 0 || count > reader.Remaining() / MinItemSize())
    reader.Require(-1, err::kStreamListCount);
  return count;
}

void MetaObjectDefs::LoadFromStream(MetaReader& reader) {
  Clear();
  int32_t count = ReadCount(reader);
  // Set before the loop, so it holds the stream's count even if an item then fails to load.
  loaded_item_count_ = count;
  for (int32_t i = 0; i < count; ++i) InternalAddCreated()->LoadFromStream(reader);
}

void MetaObjectDefs::SaveToStream(MetaWriter& writer) const {
  int32_t count = 0;
  // Counted in a first pass because the count must be written ahead of the items.
  for (const auto& def : defs_)
    if (IsStored(*def)) ++count;
  writer.I32(count, err::kStreamListCount + err::kStreamWriteOffset);
  for (const auto& def : defs_)
    if (IsStored(*def)) def->SaveToStream(writer);
}

void MetaObjectDefs::Assign(const MetaObjectDefs& source) {
  Clear();
  for (const auto& def : source.defs_) {
    // Checked against items copied so far, so a repeated name throws partway, leaving the earlier
    // copies in this list.
    if (GetDefNumberByName(def->Name()) >= 0)
      throw Exception(err::kDuplicateFieldName, "Duplicate field name %s", {def->Name()});
    InternalAddCreated()->Assign(*def);
  }
}

void MetaObjectDefs::Delete(int index) {
  // An out-of-range index is ignored.
  if (index < 0 || index >= DefCount()) return;
  defs_.erase(defs_.begin() + index);
}

void MetaObjectDefs::Insert(int index, std::unique_ptr<MetaObjectDef> def) {
  // An out-of-range index appends.
  if (index < 0 || index > DefCount()) index = DefCount();
  defs_.insert(defs_.begin() + index, std::move(def));
}

void MetaObjectDefs::Move(int cur_index, int new_index) {
  if (cur_index == new_index) return;
  // at() throws std::out_of_range for a bad cur_index before anything moves; new_index is checked
  // after the erase, against the shorter list.
  std::unique_ptr<MetaObjectDef> def = std::move(defs_.at(static_cast<size_t>(cur_index)));
  defs_.erase(defs_.begin() + cur_index);
  if (new_index < 0 || new_index > DefCount()) new_index = DefCount();
  defs_.insert(defs_.begin() + new_index, std::move(def));
}

void MetaObjectDefs::Clear() { defs_.clear(); }

int MetaObjectDefs::GetDefNumberByName(std::string_view name) const {
  // Upper-cased once here; each stored name is upper-cased on every comparison.
  const std::string upper = UpperCaseUtf8(name);
  for (size_t i = 0; i < defs_.size(); ++i)
    if (UpperCaseUtf8(defs_[i]->Name()) == upper) return static_cast<int>(i);
  return -1;
}

MetaObjectDef* MetaObjectDefs::GetDefByName(std::string_view name) const {
  int i = GetDefNumberByName(name);
  return i < 0 ? nullptr : defs_[static_cast<size_t>(i)].get();
}

int MetaObjectDefs::GetDefNumberByObjectId(int32_t id) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (defs_[i]->ObjectID() == id) return static_cast<int>(i);
  return -1;
}

MetaObjectDef* MetaObjectDefs::GetDefByObjectId(int32_t id) const {
  int i = GetDefNumberByObjectId(id);
  return i < 0 ? nullptr : defs_[static_cast<size_t>(i)].get();
}

}  // namespace vov
