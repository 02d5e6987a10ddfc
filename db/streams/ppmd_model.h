#pragma once
// The PPMd variant G context model: a tree of contexts up to the model order, each with the
// symbols seen after it and their counts; unseen symbols escape to the shorter context. Binary
// contexts (one symbol) are coded with adaptive probabilities, escapes with secondary escape
// estimation (SEE). Encoder and decoder run the same updates, so they stay in step.

#include <cstdint>

#include "db/streams/ppmd_range_coder.h"
#include "db/streams/ppmd_suballocator.h"

namespace vov {

class PpmdModel {
 public:
  static constexpr int kMaxOrder = 64;

  PpmdModel();
  PpmdModel(const PpmdModel&) = delete;
  PpmdModel& operator=(const PpmdModel&) = delete;

  // Starts a fresh model of `max_order` (2..kMaxOrder) over `allocator`, which must already
  // hold its arena.
  void Init(int max_order, PpmdSubAllocator* allocator);

  // `symbol` -1 codes the end marker. False when the symbol could not be coded.
  bool EncodeSymbol(PpmdRangeEncoder& rc, int symbol);
  // A byte, -1 for the end marker, -2 for damaged data.
  int DecodeSymbol(PpmdRangeDecoder& rc);

 private:
  struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
  };

  // Field access inside the arena: a context is NumStats(2) SummFreq(2) Stats(4) Suffix(4),
  // and a context with one symbol keeps that state in place of SummFreq and Stats; a state is
  // Symbol(1) Freq(1) Successor(4).
  uint16_t U16(uint32_t at) const;
  void SetU16(uint32_t at, uint16_t v);
  uint32_t U32(uint32_t at) const;
  void SetU32(uint32_t at, uint32_t v);
  uint32_t NumStats(uint32_t c) const { return U16(c); }
  void SetNumStats(uint32_t c, uint32_t v) { SetU16(c, static_cast<uint16_t>(v)); }
  uint32_t SummFreq(uint32_t c) const { return U16(c + 2); }
  void SetSummFreq(uint32_t c, uint32_t v) { SetU16(c + 2, static_cast<uint16_t>(v)); }
  uint32_t Stats(uint32_t c) const { return U32(c + 4); }
  void SetStats(uint32_t c, uint32_t v) { SetU32(c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return U32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { SetU32(c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }
  uint8_t& Symbol(uint32_t s) { return base_[s]; }
  uint8_t& Freq(uint32_t s) { return base_[s + 1]; }
  uint32_t Successor(uint32_t s) const { return U32(s + 2); }
  void SetSuccessor(uint32_t s, uint32_t v) { SetU32(s + 2, v); }
  void SwapStates(uint32_t a, uint32_t b);

  void RestartModel();
  uint16_t& BinSumm();
  See* MakeEscFreq(uint32_t num_masked, uint32_t* esc_freq);
  static void SeeUpdate(See* see);
  void NewMaskGeneration();
  void Rescale();
  uint32_t CreateSuccessors(bool skip);
  void UpdateModel();
  void NextContext();
  void Update1();
  void Update1_0();
  void Update2();
  void UpdateBin();

  PpmdSubAllocator* allocator_ = nullptr;
  uint8_t* base_ = nullptr;
  uint32_t min_context_ = 0;
  uint32_t max_context_ = 0;
  uint32_t found_state_ = 0;
  uint32_t order_fall_ = 0;
  uint32_t init_esc_ = 0;
  uint32_t prev_success_ = 0;
  uint32_t max_order_ = 0;
  uint32_t hi_bits_flag_ = 0;
  int32_t run_length_ = 0;
  int32_t init_rl_ = 0;
  uint8_t esc_count_ = 1;  // Generation of char_mask_ that marks masked symbols
  uint8_t char_mask_[256] = {};

  uint8_t ns2indx_[256];
  uint8_t ns2bsindx_[256];
  uint8_t hb2flag_[256];
  See dummy_see_;
  See see_[25][16];
  uint16_t bin_summ_[128][64];
};

}  // namespace vov
