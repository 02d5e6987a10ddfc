#pragma once
// The PPMd model's memory: one arena of 12-byte units with size-class free lists, plus a text
// area growing from the bottom that records the raw symbols behind not-yet-built contexts.
// Everything is addressed by 32-bit offsets into the arena; offset 0 is "none".

#include <cstdint>
#include <cstring>
#include <memory>

namespace vov {

class PpmdSubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kNumIndexes = 38;  // size classes of 1..128 units

  PpmdSubAllocator();

  // (Re)allocates the arena when `size` differs from the current one; false when out of memory.
  bool Reserve(uint32_t size);
  // Gives the arena back; the next Reserve allocates it again.
  void Release();
  uint32_t ArenaSize() const { return size_; }
  // Forgets every allocation: the text area starts at the bottom, units at 1/8 of the arena.
  void Restart();

  uint8_t* Base() { return base_.get(); }
  uint32_t Units2Index(uint32_t units) const { return units2index_[units - 1]; }
  uint32_t Index2Units(uint32_t index) const { return index2units_[index]; }

  // 0 when the arena is exhausted (the model then restarts).
  uint32_t AllocUnits(uint32_t index);
  uint32_t AllocContext();
  uint32_t ExpandUnits(uint32_t old_ptr, uint32_t old_units);
  uint32_t ShrinkUnits(uint32_t old_ptr, uint32_t old_units, uint32_t new_units);
  void FreeUnits(uint32_t ptr, uint32_t units) { InsertNode(ptr, Units2Index(units)); }

  // The text area: raw symbols written upward until they meet the units.
  uint32_t text() const { return text_; }
  void set_text(uint32_t text) { text_ = text; }
  uint32_t units_start() const { return units_start_; }

 private:
  void InsertNode(uint32_t node, uint32_t index);
  uint32_t RemoveNode(uint32_t index);
  void SplitBlock(uint32_t ptr, uint32_t old_index, uint32_t new_index);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(uint32_t index);
  uint32_t Get32(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, base_.get() + at, 4);
    return v;
  }
  void Put32(uint32_t at, uint32_t v) { std::memcpy(base_.get() + at, &v, 4); }

  std::unique_ptr<uint8_t[]> base_;
  uint32_t size_ = 0;  // Bytes in the arena, kUnitSize of them unused at the bottom
  uint32_t text_ = 0;
  uint32_t units_start_ = 0;
  uint32_t lo_unit_ = 0;
  uint32_t hi_unit_ = 0;
  uint32_t glue_count_ = 0;
  uint32_t free_list_[kNumIndexes] = {};
  uint8_t index2units_[kNumIndexes];
  uint8_t units2index_[128];
};

}  // namespace vov
