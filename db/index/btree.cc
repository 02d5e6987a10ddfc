/*
 * Implements a B+ tree index over pages from a page manager: leaves hold key prefixes with record
 * references in sorted order, inner pages hold child page numbers behind separator keys, and the
 * pages of each level are linked left and right. Every search goes through Descend, which records
 * the page, chosen entry and entry count at each level in a KeyPath. Next, Prior, ReadEntry and
 * the record-number methods then work from that path and the sibling links instead of descending
 * again. Insertion recurses down the same way and splits overflowing pages on the way back up; a
 * root split grows the tree in height under an unchanged root page number. GetRoot throws while
 * the root page number is negative, as it is after FreeAllPages without keeping the root.
 */
#include "db/index/btree.h"

#include <cstring>

#include "db/disk/disk_page_manager.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

void BTree::CheckKeyFits(const PageManager& page_manager, const BTreeKeyRef& key_ref) {
  // Splits halve a page that overflowed by one entry: with fewer than three entries a page
  // would split into a page with no entry.
  const int64_t reference = std::max<int64_t>(key_ref.ReferenceSize(), kNodeReferenceSize);
  const int64_t entry = int64_t{key_ref.ShortKeySize()} + reference;
  const int64_t needed = 3 * entry + kBTreeHeaderSize;
  // The short key size must also fit a 16-bit field.
  if (key_ref.ShortKeySize() > UINT16_MAX || needed > page_manager.PageDataSize()) {
    throw Exception(20302,
                    "Index key is too long: %d bytes. A page of %d bytes must hold at least "
                    "three index entries",
                    {int64_t{key_ref.ShortKeySize()}, int64_t{page_manager.PageDataSize()}});
  }
}

BTreePagePtr BTree::GetPage(int32_t session_id, int32_t page_no) const {
  return BTreePage::GetIndexPage(page_manager_, key_ref_, session_id, page_no);
}

BTreePagePtr BTree::GetRoot(int32_t session_id) const {
  if (root_page_no_ < 0) throw Exception(codes_.next_page, "Invalid page number");
  return GetPage(session_id, root_page_no_);
}

int32_t BTree::CreateRoot(int32_t session_id) {
  // The key size is checked before any page is allocated, so a key that is too long leaves no page
  // behind.
  CheckKeyFits(page_manager_, key_ref_);
  BTreePagePtr root = BTreePage::AddIndexPage(page_manager_, key_ref_, session_id);
  root->InitAsRoot();
  root->MarkDirty();
  root_page_no_ = root->PageNo();
  return root_page_no_;
}

int32_t BTree::GetMaxEntriesPerPage() const {
  // Counts inner-page entries (short key plus child page number) against the whole data size; the
  // header is not subtracted.
  return page_manager_.PageDataSize() / (key_ref_.ShortKeySize() + kNodeReferenceSize);
}

// ---- descent ----

int BTree::CompareWithLeafEntry(int32_t session_id, const Target& target, const BTreePage& leaf,
                                int32_t position) const {
  const uint8_t* entry_reference = leaf.GetPReference(position);
  int c = key_ref_.CompareShortKeys(target.key, leaf.GetPKey(position), true, session_id, nullptr,
                                    entry_reference);
  if (c != 0) return c;
  // With no reference, a target equal in key sorts after every equal entry when after_equal is
  // set, and before them otherwise. This is how bounds land on the first or the last of a run of
  // equal keys.
  if (target.reference == nullptr) return target.after_equal ? 1 : -1;
  return BTreeKeyRef::CompareReferences(target.reference, entry_reference,
                                        key_ref_.ReferenceSize());
}

int32_t BTree::LeafPosition(int32_t session_id, const Target& target, const BTreePage& leaf) const {
  // The first entry that is not below the target.
  int32_t low = 0;
  int32_t high = leaf.EntryCount();
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    if (CompareWithLeafEntry(session_id, target, leaf, middle) > 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

int32_t BTree::ChildFor(int32_t session_id, const Target& target, const BTreePage& node) const {
  // The last child whose range starts at or before the target. A separator that decides on its
  // own is a bound of both neighbouring children; a tie is decided by the child's first entry.
  auto starts_at_or_before = [&](int32_t i) {
    // Separators are compared without references. Only an exact tie costs a walk to the child's
    // leftmost leaf, which settles the tie with the full comparison.
    int c =
        key_ref_.CompareShortKeys(target.key, node.GetPKey(i), false, session_id, nullptr, nullptr);
    if (c != 0) return c > 0;
    Entry first = FirstEntryOf(session_id, node.ChildPageNo(i));
    c = key_ref_.CompareShortKeys(target.key, first.key.data(), true, session_id, nullptr,
                                  first.reference.data());
    if (c != 0) return c > 0;
    if (target.reference == nullptr) return target.after_equal;
    return BTreeKeyRef::CompareReferences(target.reference, first.reference.data(),
                                          key_ref_.ReferenceSize()) >= 0;
  };
  // Entry 0 of an inner page has no usable separator, so the search starts at 1 and the result
  // lies in 0 to EntryCount-1. Example: when the target starts at or after separator 1 but before
  // separator 2, low ends at 2 and child 1 is chosen.
  int32_t low = 1;
  int32_t high = node.EntryCount();
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    if (starts_at_or_before(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low - 1;
}

BTree::Entry BTree::FirstEntryOf(int32_t session_id, int32_t page_no) const {
  BTreePagePtr page = GetPage(session_id, page_no);
  // Follows first children down to a leaf. The depth limit stops a page chain that loops instead
  // of ending in a leaf.
  for (int depth = 0; !page->IsLeaf(); ++depth) {
    if (page->EntryCount() == 0 || depth >= KeyPath::kMaxDepth) {
      throw Exception(20028, "Index integrity error. PageNo=%d EntryNo=%d",
                      {int64_t{page->PageNo()}, int64_t{0}});
    }
    page = GetPage(session_id, page->ChildPageNo(0));
  }
  if (page->EntryCount() == 0) {
    throw Exception(20028, "Index integrity error. PageNo=%d EntryNo=%d",
                    {int64_t{page->PageNo()}, int64_t{0}});
  }
  const uint8_t* key = page->GetPKey(0);
  const uint8_t* reference = page->GetPReference(0);
  // The key and reference are copied out, so the entry stays valid after the page handle is
  // released.
  return Entry{std::vector<uint8_t>(key, key + page->KeyPrefixSize()),
               std::vector<uint8_t>(reference, reference + page->ReferenceSize())};
}

int32_t BTree::Descend(int32_t session_id, const Target& target, KeyPath* path) {
  path->Clear();
  BTreePagePtr page = GetRoot(session_id);
  while (!page->IsLeaf()) {
    // An inner page without entries has no child to follow and is reported as corrupt.
    if (page->EntryCount() == 0) {
      throw Exception(20028, "Index integrity error. PageNo=%d EntryNo=%d",
                      {int64_t{page->PageNo()}, int64_t{0}});
    }
    int32_t position = ChildFor(session_id, target, *page);
    path->AddItem(page->PageNo(), position, page->EntryCount());
    page = GetPage(session_id, page->ChildPageNo(position));
  }
  // The leaf position may equal the entry count, meaning past the leaf's last entry. PositionAt
  // handles that case.
  int32_t position = LeafPosition(session_id, target, *page);
  path->AddItem(page->PageNo(), position, page->EntryCount());
  return position;
}

// ---- insertion ----

void BTree::InsertLeafEntry(int32_t session_id, const uint8_t* key, const uint8_t* reference,
                            KeyPath* path) {
  KeyPath local;
  // The path is optional; without one, a local path absorbs the positions.
  KeyPath* p = path ? path : &local;
  p->Clear();
  BTreePagePtr root = GetRoot(session_id);
  // The root's own split never needs reporting, because Split grows the tree in place at the root.
  // The result is therefore ignored here.
  InsertInto(session_id, *root, Target{key, reference, false}, reference, p);
}

BTree::SplitResult BTree::InsertInto(int32_t session_id, BTreePage& page, const Target& target,
                                     const uint8_t* reference, KeyPath* path) {
  if (page.IsLeaf()) {
    int32_t position = LeafPosition(session_id, target, page);
    // The count already includes the entry about to be inserted, so the path matches the page
    // after insertion.
    path->AddItem(page.PageNo(), position, page.EntryCount() + 1);
    page.InsertEntry(target.key, reference, position);
    // Dirty before the split: a split that fails leaves the change where cancelling drops it.
    page.MarkDirty();
    if (page.Overflow()) return Split(session_id, page);
    return {};
  }
  if (page.EntryCount() == 0) {
    throw Exception(20028, "Index integrity error. PageNo=%d EntryNo=%d",
                    {int64_t{page.PageNo()}, int64_t{0}});
  }
  int32_t position = ChildFor(session_id, target, page);
  path->AddItem(page.PageNo(), position, page.EntryCount());
  SplitResult child_split;
  {
    // The child's page handle is scoped to this block, so it is released before this page is
    // changed.
    BTreePagePtr child = GetPage(session_id, page.ChildPageNo(position));
    child_split = InsertInto(session_id, *child, target, reference, path);
  }
  // Only a split child changes this page. Its new right half is then hooked in after the child's
  // own slot, with the half's first key as separator.
  if (!child_split.split) return {};
  uint8_t child_reference[kNodeReferenceSize];
  // Child references on inner pages are page numbers stored as little-endian 32-bit values.
  StoreLE<int32_t>(child_reference, child_split.page_no);
  page.InsertEntry(child_split.key.data(), child_reference, position + 1);
  page.MarkDirty();
  if (page.Overflow()) return Split(session_id, page);
  return {};
}

BTree::SplitResult BTree::Split(int32_t session_id, BTreePage& page) {
  const int32_t n = page.EntryCount();
  // The lower half stays left and the upper half moves right. Example: 7 entries give 3 on the
  // left and 4 on the right.
  const int32_t half = n / 2;
  if (page.IsRoot()) {
    // The root keeps its page number: its halves move to two new pages below it.
    BTreePagePtr left = BTreePage::AddIndexPage(page_manager_, key_ref_, session_id);
    BTreePagePtr right = BTreePage::AddIndexPage(page_manager_, key_ref_, session_id);
    left->CopyFrom(page, 0, half);
    right->CopyFrom(page, half, n - half);
    left->SetIsRoot(false);
    right->SetIsRoot(false);
    left->SetRightPageNo(right->PageNo());
    right->SetLeftPageNo(left->PageNo());
    left->MarkDirty();
    right->MarkDirty();
    // The separator is the right half's first key prefix. It is copied before the root's entries
    // are rewritten below.
    std::vector<uint8_t> separator(right->GetPKey(0), right->GetPKey(0) + page.KeyPrefixSize());
    page.SetIsLeaf(false);
    // The root is emptied and refilled with two children. The left one gets a null key, since slot
    // 0's separator is never compared.
    page.SetEntryCount(0);
    uint8_t child[kNodeReferenceSize];
    StoreLE<int32_t>(child, left->PageNo());
    page.InsertEntry(nullptr, child, 0);
    StoreLE<int32_t>(child, right->PageNo());
    page.InsertEntry(separator.data(), child, 1);
    page.MarkDirty();
    // Nothing is passed upward: the root already points at both halves.
    return {};
  }
  BTreePagePtr added = BTreePage::AddIndexPage(page_manager_, key_ref_, session_id);
  // The new page takes the upper half and is spliced into the sibling list between this page and
  // its old right neighbour.
  added->CopyFrom(page, half, n - half);
  added->SetRightPageNo(page.RightPageNo());
  added->SetLeftPageNo(page.PageNo());
  if (page.RightPageNo() != -1) {
    BTreePagePtr right = GetPage(session_id, page.RightPageNo());
    right->SetLeftPageNo(added->PageNo());
    right->MarkDirty();
  }
  page.SetRightPageNo(added->PageNo());
  // Truncating the entry count drops the entries that were copied to the new page.
  page.SetEntryCount(static_cast<uint16_t>(half));
  page.MarkDirty();
  added->MarkDirty();
  SplitResult result;
  result.split = true;
  // The new page's first key becomes the separator the parent inserts next to this page.
  result.key.assign(added->GetPKey(0), added->GetPKey(0) + page.KeyPrefixSize());
  result.page_no = added->PageNo();
  return result;
}

// ---- positions ----

void BTree::RequirePath(const KeyPath& path) const {
  if (path.Count() == 0) throw Exception(codes_.invalid_position, "Index error: invalid position");
}

bool BTree::GetFirstPosition(int32_t session_id, KeyPath* path) {
  path->Clear();
  BTreePagePtr page = GetRoot(session_id);
  while (!page->IsLeaf()) {
    if (page->EntryCount() == 0) break;
    path->AddItem(page->PageNo(), 0, page->EntryCount());
    page = GetPage(session_id, page->ChildPageNo(0));
  }
  if (page->EntryCount() == 0) {
    path->Clear();
    return false;
  }
  path->AddItem(page->PageNo(), 0, page->EntryCount());
  return true;
}

bool BTree::GetLastPosition(int32_t session_id, KeyPath* path) {
  path->Clear();
  BTreePagePtr page = GetRoot(session_id);
  while (!page->IsLeaf()) {
    if (page->EntryCount() == 0) break;
    path->AddItem(page->PageNo(), page->EntryCount() - 1, page->EntryCount());
    page = GetPage(session_id, page->ChildPageNo(page->EntryCount() - 1));
  }
  if (page->EntryCount() == 0) {
    path->Clear();
    return false;
  }
  path->AddItem(page->PageNo(), page->EntryCount() - 1, page->EntryCount());
  return true;
}

bool BTree::Next(int32_t session_id, KeyPath* path) {
  RequirePath(*path);
  int depth = path->Count() - 1;
  while (depth >= 0 && path->At(depth).entry_no >= path->At(depth).entry_count - 1) --depth;
  if (depth < 0) return false;
  // The path is changed on a copy, so a throw part way leaves the caller's path as it was.
  KeyPath moved = *path;
  ++moved.At(depth).entry_no;
  // Every level below the one that moved goes to its right sibling's first entry. Example: root at
  // entry 0 of 2 and leaf at entry 4 of 5 become root entry 1 and the next leaf's entry 0.
  for (int j = depth + 1; j < moved.Count(); ++j) {
    BTreePagePtr page = GetPage(session_id, moved.At(j).page_no);
    int32_t right = page->RightPageNo();
    if (right < 0) throw Exception(codes_.next_page, "Index error: invalid page number");
    BTreePagePtr next = GetPage(session_id, right);
    moved.At(j) = {right, 0, next->EntryCount()};
  }
  *path = moved;
  return true;
}

bool BTree::Prior(int32_t session_id, KeyPath* path) {
  RequirePath(*path);
  int depth = path->Count() - 1;
  while (depth >= 0 && path->At(depth).entry_no <= 0) --depth;
  if (depth < 0) return false;
  KeyPath moved = *path;
  --moved.At(depth).entry_no;
  for (int j = depth + 1; j < moved.Count(); ++j) {
    BTreePagePtr page = GetPage(session_id, moved.At(j).page_no);
    int32_t left = page->LeftPageNo();
    if (left < 0) throw Exception(codes_.prior_page, "Index error: invalid page number");
    BTreePagePtr prior = GetPage(session_id, left);
    moved.At(j) = {left, prior->EntryCount() - 1, prior->EntryCount()};
  }
  *path = moved;
  return true;
}

void BTree::ReadEntry(int32_t session_id, const KeyPath& path, uint8_t* key, uint8_t* reference) {
  RequirePath(path);
  BTreePagePtr leaf = GetPage(session_id, path.Last().page_no);
  int32_t entry = path.Last().entry_no;
  // A path that ends on an inner page, or an entry outside the leaf, is rejected before any bytes
  // are copied.
  if (!leaf->IsLeaf() || entry < 0 || entry >= leaf->EntryCount()) {
    throw Exception(codes_.invalid_position, "Index error: invalid position");
  }
  // A null output skips that part. The key output needs KeyPrefixSize bytes and the reference
  // output needs ReferenceSize bytes.
  if (key) std::memcpy(key, leaf->GetPKey(entry), leaf->KeyPrefixSize());
  if (reference) {
    std::memcpy(reference, leaf->GetPReference(entry), static_cast<size_t>(leaf->ReferenceSize()));
  }
}

bool BTree::FindEntry(int32_t session_id, const uint8_t* key, const uint8_t* reference,
                      KeyPath* path) {
  KeyPath found;
  Target target{key, reference, false};
  int32_t position = Descend(session_id, target, &found);
  BTreePagePtr leaf = GetPage(session_id, found.Last().page_no);
  // Only an entry equal in both key and reference counts. The caller's path is left untouched on a
  // miss.
  if (position >= leaf->EntryCount() ||
      CompareWithLeafEntry(session_id, target, *leaf, position) != 0) {
    return false;
  }
  *path = found;
  return true;
}

bool BTree::FindEntryOrNext(int32_t session_id, const uint8_t* key, const uint8_t* reference,
                            KeyPath* path) {
  return PositionAt(session_id, Target{key, reference, false}, path);
}

bool BTree::PositionAtBound(int32_t session_id, const uint8_t* key, bool after_equal,
                            KeyPath* path) {
  return PositionAt(session_id, Target{key, nullptr, after_equal}, path);
}

bool BTree::PositionAt(int32_t session_id, const Target& target, KeyPath* path) {
  int32_t position = Descend(session_id, target, path);
  // The descent already wrote the path. On a false return the path still holds that descent.
  if (position < path->Last().entry_count) return true;
  // A position of 0 that is not below the entry count means the leaf has no entries.
  if (position == 0) return false;  // an empty root leaf
  // Past this leaf's last entry: the bound is the next leaf's first entry, if any.
  KeyPath moved = *path;
  // Stepping from the leaf's last entry with Next reaches the next leaf's first entry, which is
  // the bound.
  moved.Last().entry_no = position - 1;
  if (!Next(session_id, &moved)) return false;
  *path = moved;
  return true;
}

bool BTree::PositionBeforeBound(int32_t session_id, const uint8_t* key, bool after_equal,
                                KeyPath* path) {
  // The entry just before the bound: with after_equal set, the last entry not above the key;
  // otherwise, the last entry below it. When no entry is at or past the bound, the answer is the
  // tree's last entry.
  if (PositionAtBound(session_id, key, after_equal, path)) return Prior(session_id, path);
  return GetLastPosition(session_id, path);
}

int BTree::CompareKeyWithPathEntry(int32_t session_id, const uint8_t* key, const KeyPath& path) {
  BTreePagePtr leaf = GetPage(session_id, path.Last().page_no);
  int32_t entry = path.Last().entry_no;
  // The entry position is not checked here; callers pass paths that already point at an entry.
  return key_ref_.CompareShortKeys(key, leaf->GetPKey(entry), true, session_id, nullptr,
                                   leaf->GetPReference(entry));
}

bool BTree::FindByCondition(int32_t session_id, bool first, const uint8_t* key,
                            SearchCondition condition, KeyPath* path) {
  KeyPath found;
  bool ok = false;
  using SC = SearchCondition;
  // Without a key, every condition becomes a plain first or last search.
  if (key == nullptr) condition = SC::None;
  if (first) {
    switch (condition) {
      case SC::None:
        ok = GetFirstPosition(session_id, &found);
        break;
      case SC::Equal:
        ok = PositionAtBound(session_id, key, false, &found) &&
             CompareKeyWithPathEntry(session_id, key, found) == 0;
        break;
      case SC::Lower:
        // The smallest entry is the only candidate for the first entry below the key, so it is
        // tested alone.
        ok = GetFirstPosition(session_id, &found) &&
             CompareKeyWithPathEntry(session_id, key, found) > 0;
        break;
      case SC::LowerEqual:
        ok = GetFirstPosition(session_id, &found) &&
             CompareKeyWithPathEntry(session_id, key, found) >= 0;
        break;
      case SC::Greater:
        ok = PositionAtBound(session_id, key, true, &found);
        break;
      case SC::GreaterEqual:
        ok = PositionAtBound(session_id, key, false, &found);
        break;
    }
  } else {
    switch (condition) {
      case SC::None:
        ok = GetLastPosition(session_id, &found);
        break;
      case SC::Equal:
        // The last entry not above the key matches only when it equals the key.
        ok = PositionBeforeBound(session_id, key, true, &found) &&
             CompareKeyWithPathEntry(session_id, key, found) == 0;
        break;
      case SC::Lower:
        ok = PositionBeforeBound(session_id, key, false, &found);
        break;
      case SC::LowerEqual:
        ok = PositionBeforeBound(session_id, key, true, &found);
        break;
      case SC::Greater:
        // The largest entry is the only candidate for the last entry above the key.
        ok = GetLastPosition(session_id, &found) &&
             CompareKeyWithPathEntry(session_id, key, found) < 0;
        break;
      case SC::GreaterEqual:
        ok = GetLastPosition(session_id, &found) &&
             CompareKeyWithPathEntry(session_id, key, found) <= 0;
        break;
    }
  }
  // The caller's path changes only on success.
  if (ok) *path = found;
  return ok;
}

// ---- record numbers ----

int64_t BTree::GetRecNo(int32_t session_id, const KeyPath& path) {
  RequirePath(path);
  // Record numbers are 1-based: the entry's place in its leaf plus the entries of every leaf to
  // its left. Example: entry 2 with left leaves of 5 and 6 entries gives 3 + 5 + 6 = 14.
  int64_t rec_no = int64_t{path.Last().entry_no} + 1;
  BTreePagePtr page = GetPage(session_id, path.Last().page_no);
  int64_t steps = 0;
  int64_t most_steps = -1;  // the page count bounds a chain without loops; read when needed
  for (int32_t left = page->LeftPageNo(); left != -1; left = page->LeftPageNo()) {
    page = GetPage(session_id, left);
    rec_no += page->EntryCount();
    // The page count is read only once a left link exists. A chain longer than the page count plus
    // one must loop back on itself.
    if (most_steps < 0) most_steps = int64_t{PageCountForReading(page_manager_)} + 1;
    if (++steps > most_steps) {
      throw Exception(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                      {int64_t{left}, int64_t{0}});
    }
  }
  return rec_no;
}

void BTree::GetReferenceByRecNo(int32_t session_id, int64_t rec_no, uint8_t* reference) {
  KeyPath path;
  if (!GetFirstPosition(session_id, &path)) {
    throw Exception(20074, "Cannot retrieve record from empty index");
  }
  if (rec_no < 1) throw Exception(20075, "Cannot set RecNo greater than RecordCount");
  BTreePagePtr page = GetPage(session_id, path.Last().page_no);
  int64_t before = 0;
  int64_t steps = 0;
  int64_t most_steps = -1;  // as in GetRecNo
  // Walks right, summing leaf sizes, until the leaf holding rec_no is reached. Example: rec_no 14
  // over leaves of 5, 6 and 4 entries passes 11 entries and lands on entry 2 of the third leaf.
  while (rec_no > before + page->EntryCount()) {
    before += page->EntryCount();
    int32_t right = page->RightPageNo();
    if (right != -1 && most_steps < 0) most_steps = int64_t{PageCountForReading(page_manager_)} + 1;
    // Running off the last leaf means rec_no exceeds the entry count.
    if (right == -1 || ++steps > most_steps) {
      throw Exception(20075, "Cannot set RecNo greater than RecordCount");
    }
    page = GetPage(session_id, right);
  }
  auto entry = static_cast<int32_t>(rec_no - before - 1);
  std::memcpy(reference, page->GetPReference(entry), static_cast<size_t>(page->ReferenceSize()));
}

// ---- freeing ----

void BTree::FreeSubtree(int32_t session_id, int32_t page_no, int depth) {
  if (depth >= KeyPath::kMaxDepth) throw Exception(20051, "Invalid index key path");
  std::vector<int32_t> children;
  {
    BTreePagePtr page = GetPage(session_id, page_no);
    if (!page->IsLeaf()) {
      for (int32_t i = 0; i < page->EntryCount(); ++i) children.push_back(page->ChildPageNo(i));
    }
  }
  for (int32_t child : children) {
    FreeSubtree(session_id, child, depth + 1);
    // Each child is removed after its own subtree. The page passed in is never removed here; its
    // caller removes it.
    BTreePage::RemoveIndexPage(page_manager_, session_id, child);
  }
}

void BTree::FreeAllPages(int32_t session_id, bool keep_root_page) {
  FreeSubtree(session_id, root_page_no_, 0);
  if (keep_root_page) {
    BTreePagePtr root = GetRoot(session_id);
    // Keeping the root resets it to an empty root under the same page number.
    root->InitAsRoot();
    root->MarkDirty();
  } else {
    BTreePage::RemoveIndexPage(page_manager_, session_id, root_page_no_);
    // A negative root page number makes every later GetRoot throw.
    root_page_no_ = -1;
  }
}

}  // namespace vov
