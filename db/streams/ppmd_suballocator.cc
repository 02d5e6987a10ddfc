/*
 * Splits the arena into a text area at the bottom and a units area in its top seven eighths.
 * Blocks of whole units are served from per-class free lists, each linked through the first four
 * bytes of its free blocks. Allocation tries a free list first, then the untouched gap between
 * lo_unit_ and hi_unit_, then AllocUnitsRare. Restart must follow Reserve before anything is
 * allocated.
 */
#include "db/streams/ppmd_suballocator.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace vov {

PpmdSubAllocator::PpmdSubAllocator() {
  // Classes grow by 1, 2, 3 and then 4 units, so small contexts waste little.
  uint32_t k = 0;
  for (int i = 0; i < kNumIndexes; ++i) {
    // Class sizes come out as 1, 2, 3, 4, then 6, 8, 10, 12, then 15, 18, 21, 24, then 28 to 128
    // in steps of 4; units2index_[u-1] is the smallest class that holds u units.
    uint32_t step = i >= 12 ? 4 : static_cast<uint32_t>(i / 4 + 1);
    while (step-- > 0) units2index_[k++] = static_cast<uint8_t>(i);
    index2units_[i] = static_cast<uint8_t>(k);
  }
}

bool PpmdSubAllocator::Reserve(uint32_t size) {
  // The extra unit at the bottom keeps offset 0 out of every allocation, so 0 can mean none.
  uint32_t total = size + kUnitSize;
  if (base_ && size_ == total) return true;
  base_.reset();
  size_ = 0;
  try {
    // Not cleared: the model writes every byte before it reads it, and the pages of a large
    // arena that a small input never reaches are never touched.
    base_ = std::make_unique_for_overwrite<uint8_t[]>(total);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_ = total;
  return true;
}

void PpmdSubAllocator::Release() {
  base_.reset();
  size_ = 0;
}

void PpmdSubAllocator::Restart() {
  std::fill(std::begin(free_list_), std::end(free_list_), 0u);
  uint32_t usable = size_ - kUnitSize;
  text_ = kUnitSize;
  hi_unit_ = size_;
  // Units take seven eighths of the usable bytes, rounded down to whole units, at the top.
  // Example: 96000 usable gives 96000/8/12*7 = 7000 units.
  lo_unit_ = units_start_ = hi_unit_ - usable / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;
}

void PpmdSubAllocator::InsertNode(uint32_t node, uint32_t index) {
  Put32(node, free_list_[index]);
  free_list_[index] = node;
}

uint32_t PpmdSubAllocator::RemoveNode(uint32_t index) {
  uint32_t node = free_list_[index];
  free_list_[index] = Get32(node);
  return node;
}

void PpmdSubAllocator::SplitBlock(uint32_t ptr, uint32_t old_index, uint32_t new_index) {
  uint32_t rest = Index2Units(old_index) - Index2Units(new_index);
  uint32_t at = ptr + Index2Units(new_index) * kUnitSize;
  // The rest may fall between two classes: give the part above the lower class its own node.
  uint32_t i = Units2Index(rest);
  if (Index2Units(i) != rest) {
    uint32_t k = Index2Units(--i);
    // Class gaps are at most four units, so rest - k is 1..3, and for 1..4 units the index is
    // units - 1. Example: a rest of 5 puts 1 unit at at + 48 and 4 units at at.
    InsertNode(at + k * kUnitSize, rest - k - 1);
  }
  InsertNode(at, i);
}

void PpmdSubAllocator::GlueFreeBlocks() {
  // Merge free blocks that lie next to each other, then hand them out again in the largest
  // classes that fit, so fragmented small blocks become usable for large requests.
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // offset, units
  for (int i = 0; i < kNumIndexes; ++i) {
    while (free_list_[i] != 0) blocks.emplace_back(RemoveNode(i), Index2Units(i));
  }
  std::sort(blocks.begin(), blocks.end());
  size_t n = 0;
  for (const auto& b : blocks) {
    if (n > 0 && blocks[n - 1].first + blocks[n - 1].second * kUnitSize == b.first &&
        blocks[n - 1].second + b.second <= 0xFFFFFF) {
      blocks[n - 1].second += b.second;
    } else {
      blocks[n++] = b;
    }
  }
  blocks.resize(n);
  for (auto [at, units] : blocks) {
    while (units > 0) {
      uint32_t take = std::min<uint32_t>(units, 128);
      // Units2Index rounds up, so step down when the class overshoots. Example: 7 units left picks
      // class 8, steps down to 6, and leaves 1 unit for the next pass.
      uint32_t i = Units2Index(take);
      if (Index2Units(i) > take) --i;
      take = Index2Units(i);
      InsertNode(at, i);
      at += take * kUnitSize;
      units -= take;
    }
  }
}

uint32_t PpmdSubAllocator::AllocUnitsRare(uint32_t index) {
  // Gluing runs on the first rare call, then again only after 255 calls have reached the text
  // boundary.
  if (glue_count_ == 0) {
    glue_count_ = 255;
    GlueFreeBlocks();
    if (free_list_[index] != 0) return RemoveNode(index);
  }
  uint32_t i = index;
  do {
    if (++i == kNumIndexes) {
      uint32_t bytes = Index2Units(index) * kUnitSize;
      --glue_count_;
      // Units are taken from the top of the text area only while a gap to text_ remains; otherwise
      // 0 reports exhaustion.
      if (units_start_ - text_ > bytes) {
        units_start_ -= bytes;
        return units_start_;
      }
      return 0;
    }
  } while (free_list_[i] == 0);
  uint32_t block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

uint32_t PpmdSubAllocator::AllocUnits(uint32_t index) {
  if (free_list_[index] != 0) return RemoveNode(index);
  uint32_t bytes = Index2Units(index) * kUnitSize;
  if (bytes <= hi_unit_ - lo_unit_) {
    uint32_t block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  return AllocUnitsRare(index);
}

uint32_t PpmdSubAllocator::AllocContext() {
  // Contexts take single units downward while AllocUnits takes upward from lo_unit_; both move in
  // whole units, so the gap closes exactly.
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  if (free_list_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

uint32_t PpmdSubAllocator::ExpandUnits(uint32_t old_ptr, uint32_t old_units) {
  uint32_t i0 = Units2Index(old_units);
  uint32_t i1 = Units2Index(old_units + 1);
  // Within the same class the block already has room. On failure 0 is returned and the old block
  // stays allocated.
  if (i0 == i1) return old_ptr;
  uint32_t block = AllocUnits(i1);
  if (block != 0) {
    std::memmove(base_.get() + block, base_.get() + old_ptr, old_units * kUnitSize);
    InsertNode(old_ptr, i0);
  }
  return block;
}

uint32_t PpmdSubAllocator::ShrinkUnits(uint32_t old_ptr, uint32_t old_units, uint32_t new_units) {
  uint32_t i0 = Units2Index(old_units);
  uint32_t i1 = Units2Index(new_units);
  if (i0 == i1) return old_ptr;
  // With no free block of the smaller class, the old block's tail is freed in place.
  if (free_list_[i1] != 0) {
    uint32_t block = RemoveNode(i1);
    std::memmove(base_.get() + block, base_.get() + old_ptr, new_units * kUnitSize);
    InsertNode(old_ptr, i0);
    return block;
  }
  SplitBlock(old_ptr, i0, i1);
  return old_ptr;
}

}  // namespace vov
