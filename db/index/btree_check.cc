// The integrity check: order inside and across pages, separators that bound their children,
// level links, cycles and depth.

#include <cstring>

#include "db/index/btree.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

// Throws the general integrity error for a page and an entry in it; CheckIntegrity passes entry -1
// for a defect of the root page as a whole.
[[noreturn]] void Raise(int32_t code, int32_t page_no, int32_t entry_no) {
  throw Exception(code, "Index integrity error. PageNo=%d EntryNo=%d",
                  {int64_t{page_no}, int64_t{entry_no}});
}

// Throws a level-link error: code 20033 when a left link is wrong, 20034 when a right link is
// wrong.
[[noreturn]] void RaiseLink(int32_t code, int32_t page_no, int32_t entry_no) {
  throw Exception(code, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                  {int64_t{page_no}, int64_t{entry_no}});
}

}  // namespace

// State carried through the depth-first walk. `path` lets a child be checked against every page
// above it, which catches cycles. `last_at_depth` has one slot per possible depth, starting at -1.
struct BTree::CheckState {
  KeyPath path;                        // the pages above the one being checked
  int leaf_depth = -1;                 // every leaf sits at this depth
  std::vector<int32_t> last_at_depth;  // the page last seen on each level, left to right
};

// A root must be flagged as root and have no neighbours. A root leaf with no entries is a valid
// empty tree, so the walk is skipped. After the walk, the last page seen on each level is its
// rightmost page, so any right link there is a defect.
void BTree::CheckIntegrity(int32_t session_id) {
  CheckState state;
  state.last_at_depth.assign(KeyPath::kMaxDepth + 1, -1);
  {
    BTreePagePtr root = GetRoot(session_id);
    if (!root->IsRoot() || root->LeftPageNo() != -1 || root->RightPageNo() != -1) {
      Raise(20028, root->PageNo(), -1);
    }
    if (root->IsLeaf() && root->EntryCount() == 0) return;
  }
  CheckPage(session_id, root_page_no_, 0, state);
  for (int depth = 0; depth <= KeyPath::kMaxDepth; ++depth) {
    int32_t last = state.last_at_depth[static_cast<size_t>(depth)];
    if (last == -1) continue;
    BTreePagePtr page = GetPage(session_id, last);
    if (page->RightPageNo() != -1) RaiseLink(20034, last, page->EntryCount() - 1);
  }
}

// Checks the subtree at `page_no` left to right and returns its last entry (key prefix and
// reference), so the parent can compare it with the first entry of the next child.
BTree::Entry BTree::CheckPage(int32_t session_id, int32_t page_no, int depth, CheckState& state) {
  BTreePagePtr page = GetPage(session_id, page_no);
  const int32_t count = page->EntryCount();
  // An empty page, or a page below the root flagged as root, is a defect: deletion always removes
  // an emptied page.
  if ((depth > 0 && page->IsRoot()) || count == 0) Raise(20028, page_no, 0);
  int32_t& previous = state.last_at_depth[static_cast<size_t>(depth)];
  // Pages are visited left to right on each level, so a page's left link must name the page
  // visited just before it on that level, or -1 for the first.
  if (page->LeftPageNo() != previous) RaiseLink(20033, page_no, 0);
  previous = page_no;
  const size_t key_size = page->KeyPrefixSize();
  const auto reference_size = static_cast<size_t>(key_ref_.ReferenceSize());
  if (page->IsLeaf()) {
    if (state.leaf_depth == -1) state.leaf_depth = depth;
    if (state.leaf_depth != depth) Raise(20028, page_no, 0);
    // Leaf entries must strictly increase by (key, reference): equal keys are ordered by
    // reference, and an exact duplicate raises.
    for (int32_t i = 0; i + 1 < count; ++i) {
      int c = key_ref_.CompareShortKeys(page->GetPKey(i), page->GetPKey(i + 1), true, session_id,
                                        page->GetPReference(i), page->GetPReference(i + 1));
      if (c > 0 || (c == 0 && BTreeKeyRef::CompareReferences(page->GetPReference(i),
                                                             page->GetPReference(i + 1),
                                                             key_ref_.ReferenceSize()) >= 0)) {
        Raise(20028, page_no, i + 1);
      }
    }
    Entry last{std::vector<uint8_t>(page->GetPKey(count - 1), page->GetPKey(count - 1) + key_size),
               std::vector<uint8_t>(page->GetPReference(count - 1),
                                    page->GetPReference(count - 1) + reference_size)};
    return last;
  }
  // The node stays on the path while its children are checked, so a child that is already on the
  // path is a cycle.
  state.path.AddItem(page_no, 0, count);
  Entry previous_last;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t child = page->ChildPageNo(i);
    if (state.path.PageExists(child)) {
      throw Exception(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                      {int64_t{page_no}, int64_t{i}});
    }
    // Consecutive children of one node must link to each other both ways.
    if (i > 0) {
      BTreePagePtr child_page = GetPage(session_id, child);
      if (child_page->LeftPageNo() != page->ChildPageNo(i - 1)) RaiseLink(20033, page_no, i);
    }
    if (i + 1 < count) {
      BTreePagePtr child_page = GetPage(session_id, child);
      if (child_page->RightPageNo() != page->ChildPageNo(i + 1)) RaiseLink(20034, page_no, i);
    }
    state.path.Last().entry_no = i;
    Entry first = FirstEntryOf(session_id, child);
    // Separator 0 is never compared here. Each later separator must lie between the previous
    // subtree's last key and this child's first key, and separators must not decrease. Across the
    // boundary, the previous last entry must come strictly before this first entry in (key,
    // reference) order.
    if (i > 0) {
      const uint8_t* separator = page->GetPKey(i);
      if (key_ref_.CompareShortKeys(previous_last.key.data(), separator, false, session_id, nullptr,
                                    nullptr) > 0) {
        Raise(20030, page_no, i);
      }
      if (key_ref_.CompareShortKeys(separator, first.key.data(), false, session_id, nullptr,
                                    nullptr) > 0) {
        Raise(20031, page_no, i);
      }
      if (i + 1 < count && key_ref_.CompareShortKeys(separator, page->GetPKey(i + 1), false,
                                                     session_id, nullptr, nullptr) > 0) {
        Raise(20029, page_no, i);
      }
      int c =
          key_ref_.CompareShortKeys(previous_last.key.data(), first.key.data(), true, session_id,
                                    previous_last.reference.data(), first.reference.data());
      if (c > 0 || (c == 0 && BTreeKeyRef::CompareReferences(previous_last.reference.data(),
                                                             first.reference.data(),
                                                             key_ref_.ReferenceSize()) >= 0)) {
        Raise(20194, page_no, i);
      }
    }
    // The recursion runs only after the child's separator checks, and its result becomes the left
    // side of the next boundary.
    previous_last = CheckPage(session_id, child, depth + 1, state);
  }
  state.path.DeleteLastItem();
  return previous_last;
}

}  // namespace vov
