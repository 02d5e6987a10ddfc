#pragma once
// The algorithms on a tree of B-tree pages: insertion with splits, deletion with merges,
// positioning, stepping along the leaves, searches by condition and the integrity check.
//
// The tree is ordered by (full key, reference). A node separator is the short key of the
// first entry of its child's subtree (kept so through deletions and merges); a search that
// ties with a separator is decided against that first entry, exactly as it would be in a leaf,
// so a search always finds its entry.

#include <cstdint>
#include <vector>

#include "db/disk/page_manager.h"
#include "db/engine/search_condition.h"
#include "db/index/btree_key_ref.h"
#include "db/index/btree_page.h"
#include "db/index/key_path.h"

namespace vov {

// The codes a kind of tree raises for a key path it cannot step along.
struct NavigationErrorCodes {
  int32_t invalid_position;  // an empty key path
  int32_t next_page;         // a missing right neighbour while stepping forward
  int32_t prior_page;        // a missing left neighbour while stepping back
};

class BTree {
 public:
  // `page_manager` and `key_ref` must outlive the tree.
  BTree(PageManager& page_manager, BTreeKeyRef& key_ref, NavigationErrorCodes codes)
      : page_manager_(page_manager), key_ref_(key_ref), codes_(codes) {}

  // Raises 20302 when a page cannot hold three of the largest entries of this key reference.
  static void CheckKeyFits(const PageManager& page_manager, const BTreeKeyRef& key_ref);

  int32_t RootPageNo() const { return root_page_no_; }
  void SetRootPageNo(int32_t page_no) { root_page_no_ = page_no; }
  // A new empty root leaf; it becomes this tree's root.
  int32_t CreateRoot(int32_t session_id);
  void FreeAllPages(int32_t session_id, bool keep_root_page);

  // `path`, when given, receives where the entry went (before any split moved it).
  void InsertLeafEntry(int32_t session_id, const uint8_t* key, const uint8_t* reference,
                       KeyPath* path = nullptr);
  bool DeleteLeafEntry(int32_t session_id, const uint8_t* key, const uint8_t* reference);
  bool FindEntry(int32_t session_id, const uint8_t* key, const uint8_t* reference, KeyPath* path);
  // The first entry at or after (key, reference) in tree order, whether or not that entry is
  // in the tree; false when every entry is before it.
  bool FindEntryOrNext(int32_t session_id, const uint8_t* key, const uint8_t* reference,
                       KeyPath* path);
  bool GetFirstPosition(int32_t session_id, KeyPath* path);
  bool GetLastPosition(int32_t session_id, KeyPath* path);
  // False (the path unchanged) when there is no next / prior entry.
  bool Next(int32_t session_id, KeyPath* path);
  bool Prior(int32_t session_id, KeyPath* path);
  // The first (`first`) or last entry whose key satisfies `condition` against `key`.
  bool FindByCondition(int32_t session_id, bool first, const uint8_t* key,
                       SearchCondition condition, KeyPath* path);
  // The key and reference of the leaf entry a path points at; either may be null.
  void ReadEntry(int32_t session_id, const KeyPath& path, uint8_t* key, uint8_t* reference);
  // 1-based number in tree order of the entry a path points at.
  int64_t GetRecNo(int32_t session_id, const KeyPath& path);
  // The reference of entry number rec_no (1-based): 20074 on an empty tree, 20075 beyond the
  // last entry or below the first.
  void GetReferenceByRecNo(int32_t session_id, int64_t rec_no, uint8_t* reference);
  int32_t GetMaxEntriesPerPage() const;
  // Raises on the first defect found.
  void CheckIntegrity(int32_t session_id);

 private:
  // What a descent looks for: (key, reference), or without a reference the place before
  // (after_equal false) or after (true) every entry with an equal key.
  struct Target {
    const uint8_t* key;
    const uint8_t* reference;
    bool after_equal;
  };
  struct SplitResult {
    bool split = false;
    std::vector<uint8_t> key;
    int32_t page_no = -1;
  };
  enum class DeleteResult { NotFound, Done, Underflow };
  struct Entry {
    std::vector<uint8_t> key;
    std::vector<uint8_t> reference;
  };

  BTreePagePtr GetPage(int32_t session_id, int32_t page_no) const;
  BTreePagePtr GetRoot(int32_t session_id) const;
  int CompareWithLeafEntry(int32_t session_id, const Target& target, const BTreePage& leaf,
                           int32_t position) const;
  int32_t LeafPosition(int32_t session_id, const Target& target, const BTreePage& leaf) const;
  int32_t ChildFor(int32_t session_id, const Target& target, const BTreePage& node) const;
  // Fills `path` down to the leaf; returns the leaf position of the target.
  int32_t Descend(int32_t session_id, const Target& target, KeyPath* path);
  SplitResult InsertInto(int32_t session_id, BTreePage& page, const Target& target,
                         const uint8_t* reference, KeyPath* path);
  SplitResult Split(int32_t session_id, BTreePage& page);
  DeleteResult DeleteFrom(int32_t session_id, BTreePage& page, const Target& target, KeyPath& path);
  // Child `entry` of `node` (at depth `depth` of `path`) underflowed.
  void MergeChild(int32_t session_id, BTreePage& node, int depth, int32_t entry, KeyPath& path);
  void Unlink(int32_t session_id, BTreePage& page);
  // After the first entry of `leaf` went: the separator whose range it starts follows.
  void RepairSeparatorAbove(int32_t session_id, BTreePage& leaf, const KeyPath& path);
  void CollapseRoot(int32_t session_id, BTreePage& root);
  Entry FirstEntryOf(int32_t session_id, int32_t page_no) const;
  void FreeSubtree(int32_t session_id, int32_t page_no, int depth);
  // Moves the path to the entry the target would be at; false when every entry is before it.
  bool PositionAt(int32_t session_id, const Target& target, KeyPath* path);
  // Moves the path to the bound of `key`; false when every entry is before it.
  bool PositionAtBound(int32_t session_id, const uint8_t* key, bool after_equal, KeyPath* path);
  bool PositionBeforeBound(int32_t session_id, const uint8_t* key, bool after_equal, KeyPath* path);
  int CompareKeyWithPathEntry(int32_t session_id, const uint8_t* key, const KeyPath& path);
  void RequirePath(const KeyPath& path) const;

  struct CheckState;
  Entry CheckPage(int32_t session_id, int32_t page_no, int depth, CheckState& state);

  PageManager& page_manager_;
  BTreeKeyRef& key_ref_;
  NavigationErrorCodes codes_;
  int32_t root_page_no_ = -1;
};

}  // namespace vov
