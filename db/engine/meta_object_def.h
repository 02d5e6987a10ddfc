#pragma once
// The base of every metadata definition (field, index, constraint) and of their ordered lists.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vov {

class MetaReader;
class MetaWriter;

// A stored name is a length byte and its characters.
inline constexpr size_t kMaxNameBytes = 255;
// Raises 10425 for a name the stream could not hold whole: a name cut when saved would come back
// as another name, or as the same name as a neighbour.
void RequireStorableName(const std::string& name);

class MetaObjectDef {
 public:
  MetaObjectDef() = default;
  virtual ~MetaObjectDef() = default;
  MetaObjectDef(const MetaObjectDef&) = delete;
  MetaObjectDef& operator=(const MetaObjectDef&) = delete;

  // Copies name, object ID and schema; subclasses add their own attributes.
  virtual void Assign(const MetaObjectDef& source);
  // The common item header: name and object ID.
  virtual void LoadFromStream(MetaReader& reader);
  virtual void SaveToStream(MetaWriter& writer) const;

  const std::string& Name() const { return name_; }
  // Raises 10425 for a name over kMaxNameBytes and keeps the old one.
  void SetName(std::string name);
  int32_t ObjectID() const { return object_id_; }
  void SetObjectID(int32_t id) { object_id_ = id; }
  const std::string& SchemaName() const { return schema_name_; }
  void SetSchemaName(std::string name) { schema_name_ = std::move(name); }
  int32_t SchemaID() const { return schema_id_; }
  void SetSchemaID(int32_t id) { schema_id_ = id; }

 private:
  std::string name_;         // at most kMaxNameBytes
  int32_t object_id_ = -1;   // database-wide number; -1 until assigned
  std::string schema_name_;  // not stored
  int32_t schema_id_ = -1;   // not stored
};

// An ordered list of owned definitions with case-insensitive name lookup.
class MetaObjectDefs {
 public:
  MetaObjectDefs() = default;
  virtual ~MetaObjectDefs() = default;
  MetaObjectDefs(const MetaObjectDefs&) = delete;
  MetaObjectDefs& operator=(const MetaObjectDefs&) = delete;

  virtual int DefCount() const { return static_cast<int>(defs_.size()); }
  virtual MetaObjectDef* InternalAdd(std::unique_ptr<MetaObjectDef> def);
  // Creates a definition of the list's element class and appends it; raises 30339 here.
  virtual MetaObjectDef* InternalAddCreated();
  virtual void LoadFromStream(MetaReader& reader);
  virtual void SaveToStream(MetaWriter& writer) const;
  // Raises 10424 for a name met twice.
  virtual void Assign(const MetaObjectDefs& source);
  virtual void Delete(int index);
  virtual void Insert(int index, std::unique_ptr<MetaObjectDef> def);
  virtual void Move(int cur_index, int new_index);
  virtual void Clear();

  MetaObjectDef* Def(int index) const { return defs_.at(static_cast<size_t>(index)).get(); }
  int GetDefNumberByName(std::string_view name) const;
  MetaObjectDef* GetDefByName(std::string_view name) const;
  int GetDefNumberByObjectId(int32_t id) const;
  MetaObjectDef* GetDefByObjectId(int32_t id) const;
  int32_t LoadedItemCount() const { return loaded_item_count_; }

 protected:
  // Whether a definition is written to the stream (temporary indexes are not).
  virtual bool IsStored(const MetaObjectDef&) const { return true; }
  // The fewest bytes one stored item can take: a count larger than the remaining bytes allow
  // is rejected before anything is created.
  virtual int64_t MinItemSize() const { return 5; }
  // Reads the count and checks it against the bytes that remain.
  int32_t ReadCount(MetaReader& reader) const;

  std::vector<std::unique_ptr<MetaObjectDef>> defs_;
  int32_t loaded_item_count_ = 0;
};

}  // namespace vov
