// Deletion: an entry leaves its leaf; a page that falls below half full merges completely into
// a neighbour on its level when both fit in one page (entries are never redistributed), an
// empty page always leaves the tree, and a root left with one child absorbs it.

#include <cstring>
#include <vector>

#include "db/index/btree.h"
#include "db/platform/exception.h"

namespace vov {

bool BTree::DeleteLeafEntry(int32_t session_id, const uint8_t* key, const uint8_t* reference) {
  KeyPath path;
  BTreePagePtr root = GetRoot(session_id);
  DeleteResult result = DeleteFrom(session_id, *root, Target{key, reference, false}, path);
  if (result == DeleteResult::NotFound) return false;
  CollapseRoot(session_id, *root);
  return true;
}

BTree::DeleteResult BTree::DeleteFrom(int32_t session_id, BTreePage& page, const Target& target,
                                      KeyPath& path) {
  if (page.IsLeaf()) {
    int32_t position = LeafPosition(session_id, target, page);
    if (position >= page.EntryCount() ||
        CompareWithLeafEntry(session_id, target, page, position) != 0) {
      return DeleteResult::NotFound;
    }
    path.AddItem(page.PageNo(), position, page.EntryCount());
    page.RemoveEntry(position);
    page.MarkDirty();
    if (position == 0) RepairSeparatorAbove(session_id, page, path);
    return !page.IsRoot() && page.Underflow() ? DeleteResult::Underflow : DeleteResult::Done;
  }
  if (page.EntryCount() == 0) {
    throw Exception(20028, "Index integrity error. PageNo=%d EntryNo=%d",
                    {int64_t{page.PageNo()}, int64_t{0}});
  }
  int32_t position = ChildFor(session_id, target, page);
  const int depth = path.Count();
  path.AddItem(page.PageNo(), position, page.EntryCount());
  DeleteResult child_result;
  {
    BTreePagePtr child = GetPage(session_id, page.ChildPageNo(position));
    child_result = DeleteFrom(session_id, *child, target, path);
  }
  if (child_result != DeleteResult::Underflow) return child_result;
  const int32_t count_before = page.EntryCount();
  MergeChild(session_id, page, depth, position, path);
  if (page.EntryCount() == count_before) return DeleteResult::Done;
  return !page.IsRoot() && page.Underflow() ? DeleteResult::Underflow : DeleteResult::Done;
}

void BTree::RepairSeparatorAbove(int32_t session_id, BTreePage& leaf, const KeyPath& path) {
  // The separator that starts the range this leaf begins holds its smallest key: with a cut
  // key, a separator below the range's real start would let a search that ties with it on the
  // kept prefix, but differs beyond it, pass to the wrong side.
  int a = path.Count() - 2;
  while (a >= 0 && path.At(a).entry_no == 0) --a;
  if (a < 0) return;
  std::vector<uint8_t> key;
  if (leaf.EntryCount() > 0) {
    key.assign(leaf.GetPKey(0), leaf.GetPKey(0) + leaf.KeyPrefixSize());
  } else if (leaf.RightPageNo() != -1) {
    // The emptied leaf leaves the tree; what follows it starts the range (or the range goes).
    key = FirstEntryOf(session_id, leaf.RightPageNo()).key;
  } else {
    return;
  }
  BTreePagePtr ancestor = GetPage(session_id, path.At(a).page_no);
  ancestor->UpdateKey(path.At(a).entry_no, key.data());
  ancestor->MarkDirty();
}

void BTree::Unlink(int32_t session_id, BTreePage& page) {
  if (page.LeftPageNo() != -1) {
    BTreePagePtr left = GetPage(session_id, page.LeftPageNo());
    left->SetRightPageNo(page.RightPageNo());
    left->MarkDirty();
  }
  if (page.RightPageNo() != -1) {
    BTreePagePtr right = GetPage(session_id, page.RightPageNo());
    right->SetLeftPageNo(page.LeftPageNo());
    right->MarkDirty();
  }
}

void BTree::MergeChild(int32_t session_id, BTreePage& node, int depth, int32_t entry,
                       KeyPath& path) {
  const int32_t child_no = node.ChildPageNo(entry);
  BTreePagePtr child = GetPage(session_id, child_no);
  const int32_t count = child->EntryCount();
  auto drop_child = [&] {
    child.reset();
    BTreePage::RemoveIndexPage(page_manager_, session_id, child_no);
    node.RemoveEntry(entry);
    node.MarkDirty();
  };
  if (count == 0) {
    // Nothing moves, so every separator still bounds what it did: only the links change.
    Unlink(session_id, *child);
    drop_child();
    return;
  }
  const int32_t left_no = child->LeftPageNo();
  const int32_t right_no = child->RightPageNo();
  if (left_no != -1) {
    BTreePagePtr left = GetPage(session_id, left_no);
    if (child->FitsWith(*left)) {
      // The entries move left, across the separator that starts the child's range when the
      // child is the first of its parent: it must now start at what follows the child.
      if (entry == 0 && right_no != -1) {
        int a = depth - 1;
        while (a >= 0 && path.At(a).entry_no == 0) --a;
        if (a >= 0) {
          Entry next = FirstEntryOf(session_id, right_no);
          BTreePagePtr ancestor = GetPage(session_id, path.At(a).page_no);
          ancestor->UpdateKey(path.At(a).entry_no, next.key.data());
          ancestor->MarkDirty();
        }
      }
      if (!child->IsLeaf()) {
        child->UpdateKey(0, FirstEntryOf(session_id, child_no).key.data());
        child->MarkDirty();
      }
      if (right_no != -1) {
        BTreePagePtr right = GetPage(session_id, right_no);
        right->SetLeftPageNo(left_no);
        right->MarkDirty();
      }
      left->AppendFrom(*child, 0, count);
      left->SetRightPageNo(right_no);
      left->MarkDirty();
      left.reset();
      drop_child();
      return;
    }
  }
  if (right_no != -1) {
    BTreePagePtr right = GetPage(session_id, right_no);
    if (child->FitsWith(*right)) {
      // The entries move right, across the separator that starts the right page's range: it
      // must now start at the child's first key.
      Entry first = FirstEntryOf(session_id, child_no);
      if (entry + 1 < node.EntryCount()) {
        node.UpdateKey(entry + 1, first.key.data());
      } else {
        int a = depth - 1;
        while (a >= 0 && path.At(a).entry_no >= path.At(a).entry_count - 1) --a;
        if (a >= 0) {
          BTreePagePtr ancestor = GetPage(session_id, path.At(a).page_no);
          ancestor->UpdateKey(path.At(a).entry_no + 1, first.key.data());
          ancestor->MarkDirty();
        }
      }
      if (!right->IsLeaf()) {
        right->UpdateKey(0, FirstEntryOf(session_id, right_no).key.data());
        right->MarkDirty();
      }
      if (left_no != -1) {
        BTreePagePtr left = GetPage(session_id, left_no);
        left->SetRightPageNo(right_no);
        left->MarkDirty();
      }
      right->InsertFrom(*child, 0, count);
      right->SetLeftPageNo(left_no);
      right->MarkDirty();
      right.reset();
      drop_child();
      return;
    }
  }
}

void BTree::CollapseRoot(int32_t session_id, BTreePage& root) {
  int levels = 0;
  while (!root.IsLeaf() && root.EntryCount() <= 1) {
    if (root.EntryCount() == 0 || ++levels > KeyPath::kMaxDepth) {
      root.InitAsRoot();
      root.MarkDirty();
      return;
    }
    const int32_t child_no = root.ChildPageNo(0);
    {
      BTreePagePtr child = GetPage(session_id, child_no);
      root.CopyFrom(*child, 0, child->EntryCount());
    }
    root.SetIsRoot(true);
    root.SetLeftPageNo(-1);
    root.SetRightPageNo(-1);
    root.MarkDirty();
    BTreePage::RemoveIndexPage(page_manager_, session_id, child_no);
  }
}

}  // namespace vov
