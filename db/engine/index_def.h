#pragma once
// Index definitions: columns with direction and case handling, and the search for an index that
// serves a requested column list.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/meta_object_def.h"

namespace vov {

class FieldDefs;

enum class IndexType : uint8_t { BTree = 0, AnotherOne = 1 };

// The largest MaxIndexedSize a stored index may have: its short key part (three bytes more) must
// still fit the 16-bit key size of a B-tree page.
inline constexpr int32_t kMaxIndexedSizeLimit = 0xFFFF - 3;

struct IndexColumn {
  std::string field_name;
  bool descending = false;
  bool case_insensitive = false;
  int32_t max_indexed_size = 20;  // bytes of the value the index's short key keeps
};

class IndexDef : public MetaObjectDef {
 public:
  void Assign(const MetaObjectDef& source) override;
  void LoadFromStream(MetaReader& reader) override;
  void SaveToStream(MetaWriter& writer) const override;

  // One column per name; directions "ASC"/"DESC", cases "CASE"/"NO_CASE". Raises 10278 or
  // 10279 when the lists differ in length.
  void AssignByNames(const std::vector<std::string>& field_names,
                     const std::vector<std::string>& asc_desc_list,
                     const std::vector<std::string>& case_sensitivity_list);

  vov::IndexType IndexType() const { return index_type_; }
  void SetIndexType(vov::IndexType t) { index_type_ = t; }
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  // A larger count adds empty columns, a smaller one drops the surplus.
  void SetColumnCount(int count) { columns_.resize(static_cast<size_t>(count < 0 ? 0 : count)); }
  IndexColumn& Column(int i) { return columns_.at(static_cast<size_t>(i)); }
  const IndexColumn& Column(int i) const { return columns_.at(static_cast<size_t>(i)); }
  bool Unique() const { return unique_; }
  void SetUnique(bool v) { unique_ = v; }
  bool Primary() const { return primary_; }
  void SetPrimary(bool v) { primary_ = v; }
  int32_t RootPageNo() const { return root_page_no_; }
  void SetRootPageNo(int32_t v) { root_page_no_ = v; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool v) { temporary_ = v; }
  int32_t SessionID() const { return session_id_; }
  void SetSessionID(int32_t v) { session_id_ = v; }
  int32_t TableState() const { return table_state_; }
  void SetTableState(int32_t v) { table_state_ = v; }
  bool NeedRebuild() const { return need_rebuild_; }
  void SetNeedRebuild(bool v) { need_rebuild_ = v; }

 private:
  vov::IndexType index_type_ = vov::IndexType::BTree;
  std::vector<IndexColumn> columns_;
  bool unique_ = false;
  bool primary_ = false;
  int32_t root_page_no_ = -1;  // -1 until the index is built
  bool temporary_ = false;     // per-session index, never stored
  int32_t session_id_ = -1;    // owner of a temporary index
  int32_t table_state_ = 0;    // table state a temporary index was last brought up to
  bool need_rebuild_ = false;
};

class IndexDefs : public MetaObjectDefs {
 public:
  MetaObjectDef* InternalAddCreated() override { return AddCreated(); }

  IndexDef* AddCreated();
  IndexDef* Index(int i) const { return static_cast<IndexDef*>(Def(i)); }
  IndexDef* GetIndexDefByName(std::string_view name) const {
    return static_cast<IndexDef*>(GetDefByName(name));
  }

  // ObjectID of the first index whose leading columns serve the request, or -1. Null lists
  // raise 10389-10391, lists of different lengths 10276 or 10277.
  int32_t FindIndex(const std::vector<std::string>* field_names,
                    const std::vector<std::string>* asc_desc_list,
                    const std::vector<std::string>* case_sensitivity_list, int32_t session_id,
                    const FieldDefs& field_defs) const;
  bool IsIndexExists(const std::vector<std::string>* field_names,
                     const std::vector<std::string>* asc_desc_list,
                     const std::vector<std::string>* case_sensitivity_list, int32_t session_id,
                     const FieldDefs& field_defs) const {
    return FindIndex(field_names, asc_desc_list, case_sensitivity_list, session_id, field_defs) !=
           -1;
  }

 protected:
  bool IsStored(const MetaObjectDef& def) const override {
    return !static_cast<const IndexDef&>(def).Temporary();
  }
  int64_t MinItemSize() const override { return 16; }
};

}  // namespace vov
