/*
 * Implements the PPMd variant G model over a sub-allocated arena: contexts and 6-byte symbol
 * states live at 32-bit offsets into the arena, read and written byte by byte, and offset 0 means
 * no context. EncodeSymbol and DecodeSymbol start at the current context and walk down its suffix
 * chain. In each context they code the symbol by its cumulative count or code an escape, masking
 * symbols already tried in longer contexts and taking escape counts from SEE cells. After a symbol
 * is coded, the Update* methods raise its count and Rescale halves counts that pass kMaxFreq.
 * UpdateModel and CreateSuccessors then add the symbol to every context it escaped from and grow
 * longer contexts. The encoder and decoder must make the same model changes in the same order or
 * the streams diverge; Init must come first, and an allocation failure or a broken link restarts
 * the model from the order-0 context.
 */
#include "db/streams/ppmd_model.h"

#include <algorithm>
#include <cstring>

namespace vov {
namespace {

// A state count above this triggers Rescale; UpdateModel also uses fractions of it: 31 (kMaxFreq /
// 4), 115 and 120.
constexpr uint32_t kMaxFreq = 124;
constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
// Binary-context probabilities are 14-bit fixed point: kBinScale (16384) is the whole range, and
// each update moves a probability by kInterval minus its mean.
constexpr int kTotBits = kIntBits + kPeriodBits;
constexpr uint32_t kInterval = 1u << kIntBits;
constexpr uint32_t kBinScale = 1u << kTotBits;
// A state is 6 bytes; byte 0 is the symbol and byte 1 the count, as Rescale's tmp[1] relies on.
constexpr uint32_t kStateSize = 6;

// Indexed by the top four bits of a binary probability (prob >> 10), giving the initial escape
// count for the next new binary-to-multi context.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};

// The adaptation step with rounding: for summ 8000, (8000 + 32) >> 7 = 62.
uint32_t GetMean(uint32_t summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

PpmdModel::PpmdModel() {
  ns2bsindx_[0] = 0;
  ns2bsindx_[1] = 2;
  // ns2bsindx_ maps a suffix's symbol count minus one to a BinSumm column offset of 0, 2, 4 or 6.
  std::fill(ns2bsindx_ + 2, ns2bsindx_ + 11, 4);
  std::fill(ns2bsindx_ + 11, ns2bsindx_ + 256, 6);
  int i = 0;
  for (; i < 3; ++i) ns2indx_[i] = static_cast<uint8_t>(i);
  // ns2indx_ is 0, 1, 2 for the first three entries, then repeats value m for m - 2 entries (3
  // once, 4 twice, 5 three times), which ends at 24 for entry 255, inside see_'s 25 rows.
  for (int m = i, k = 1; i < 256; ++i) {
    ns2indx_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 2;
  }
  // hb2flag_ is 8 for symbols 0x40 and above, 0 below; it selects SEE and BinSumm columns.
  std::fill(hb2flag_, hb2flag_ + 0x40, 0);
  std::fill(hb2flag_ + 0x40, hb2flag_ + 0x100, 8);
  // Shift equals kPeriodBits, so SeeUpdate never changes this cell.
  dummy_see_ = {0, kPeriodBits, 64};
}

// Byte-wise little-endian access: optimised builds fuse it into one load or store, and it
// keeps instrumented builds from calling memcpy for every field.
uint16_t PpmdModel::U16(uint32_t at) const {
  return static_cast<uint16_t>(base_[at] | base_[at + 1] << 8);
}
void PpmdModel::SetU16(uint32_t at, uint16_t v) {
  base_[at] = static_cast<uint8_t>(v);
  base_[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t PpmdModel::U32(uint32_t at) const {
  return static_cast<uint32_t>(base_[at]) | static_cast<uint32_t>(base_[at + 1]) << 8 |
         static_cast<uint32_t>(base_[at + 2]) << 16 | static_cast<uint32_t>(base_[at + 3]) << 24;
}
void PpmdModel::SetU32(uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) base_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PpmdModel::SwapStates(uint32_t a, uint32_t b) {
  for (uint32_t i = 0; i < kStateSize; ++i) std::swap(base_[a + i], base_[b + i]);
}

void PpmdModel::Init(int max_order, PpmdSubAllocator* allocator) {
  allocator_ = allocator;
  // Orders outside [2, kMaxOrder] are clamped, so CreateSuccessors' ps array of kMaxOrder entries
  // bounds the chain.
  max_order_ = static_cast<uint32_t>(std::clamp(max_order, 2, kMaxOrder));
  RestartModel();
}

void PpmdModel::RestartModel() {
  // Restart empties the arena, so every context and state offset held before this call is invalid.
  allocator_->Restart();
  base_ = allocator_->Base();
  order_fall_ = max_order_;
  // Negative run lengths set bit 0x20 of the BinSumm column; for order 8 the start is -9, for
  // order 16 it is -13.
  run_length_ = init_rl_ = -static_cast<int32_t>(std::min<uint32_t>(max_order_, 12)) - 1;
  prev_success_ = 0;
  init_esc_ = 0;
  hi_bits_flag_ = 0;
  std::memset(char_mask_, 0, sizeof char_mask_);
  esc_count_ = 1;

  min_context_ = max_context_ = allocator_->AllocContext();
  SetSuffix(min_context_, 0);
  SetNumStats(min_context_, 256);
  SetSummFreq(min_context_, 256 + 1);
  // Two states fit one unit, so 128 units hold the 256 root states, each count 1 with SummFreq
  // 257.
  uint32_t stats = allocator_->AllocUnits(allocator_->Units2Index(256 / 2));
  SetStats(min_context_, stats);
  found_state_ = stats;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t s = stats + i * kStateSize;
    Symbol(s) = static_cast<uint8_t>(i);
    Freq(s) = 1;
    SetSuccessor(s, 0);
  }
  // Each value depends only on the column modulo 8 and falls with the row (the state's count), so
  // a binary state that has been seen more often starts with a higher success probability.
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 8; ++k) {
      for (int m = 0; m < 64; m += 8) {
        bin_summ_[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      }
    }
  }
  for (int i = 0; i < 25; ++i) {
    for (int k = 0; k < 16; ++k) {
      // summ is kept scaled by 2^shift: with shift 3 the first escape estimate is summ >> 3 = 5i +
      // 10.
      see_[i][k] = {static_cast<uint16_t>((5 * i + 10) << (kPeriodBits - 4)), kPeriodBits - 4, 4};
    }
  }
}

uint16_t& PpmdModel::BinSumm() {
  uint32_t s = OneState(min_context_);
  hi_bits_flag_ = hb2flag_[Symbol(found_state_)];
  // The column adds prev_success_ (0/1), ns2bsindx_ (0..6), this and the found symbol's high-bit
  // flags (8 and 16) and the run-length sign bit (32), at most 63; the row is the state's count
  // minus one, at most 127 since UpdateBin caps counts at 128.
  return bin_summ_[Freq(s) - 1][prev_success_ + ns2bsindx_[NumStats(Suffix(min_context_)) - 1] +
                                hi_bits_flag_ + 2 * hb2flag_[Symbol(s)] +
                                ((run_length_ >> 26) & 0x20)];
}

PpmdModel::See* PpmdModel::MakeEscFreq(uint32_t num_masked, uint32_t* esc_freq) {
  uint32_t num_stats = NumStats(min_context_);
  uint32_t non_masked = num_stats - num_masked;
  // The order-0 context holds every symbol, so its escape gets a fixed count of 1.
  if (num_stats == 256) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  int suffix_extra = static_cast<int>(NumStats(Suffix(min_context_))) - static_cast<int>(num_stats);
  // Column offsets add up to 1 + 2 + 4 + 8 = 15, within the 16 columns of a see_ row.
  See* see = &see_[ns2indx_[non_masked - 1]][0] + (static_cast<int>(non_masked) < suffix_extra) +
             2 * (SummFreq(min_context_) < 11 * num_stats) + 4 * (num_masked > non_masked) +
             hi_bits_flag_;
  // Taking r off summ keeps summ a running sum of about 2^shift recent escape costs; a zero
  // estimate is raised to 1 so the escape stays codable.
  uint32_t r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  *esc_freq = r + (r == 0);
  return see;
}

// Symbols already tried in a longer context are masked by stamping them with the current
// generation; a new escape sequence only moves to the next generation.
void PpmdModel::NewMaskGeneration() {
  // After the counter wraps to zero, old stamps could match new generations, so the table is
  // cleared and counting restarts at 1.
  if (++esc_count_ == 0) {
    std::memset(char_mask_, 0, sizeof char_mask_);
    esc_count_ = 1;
  }
}

void PpmdModel::SeeUpdate(See* see) {
  // Each time count runs out the cell doubles summ and widens its shift, so it averages over
  // longer periods, up to shift kPeriodBits.
  if (see->shift < kPeriodBits && --see->count == 0) {
    see->summ = static_cast<uint16_t>(see->summ << 1);
    see->count = static_cast<uint8_t>(3 << see->shift++);
  }
}

void PpmdModel::Rescale() {
  const uint32_t mc = min_context_;
  const uint32_t stats = Stats(mc);
  uint32_t s = found_state_;
  uint8_t tmp[kStateSize];
  // The symbol that overflowed goes first; the rest keep falling frequencies.
  std::memcpy(tmp, base_ + s, kStateSize);
  // Shifting the earlier states back by one puts the found state first, keeping the order sorted
  // by falling count.
  for (; s != stats; s -= kStateSize) std::memcpy(base_ + s, base_ + s - kStateSize, kStateSize);
  std::memcpy(base_ + s, tmp, kStateSize);

  uint32_t esc_freq = SummFreq(mc) - Freq(s);
  uint32_t adder = order_fall_ != 0;
  // The found symbol gets a bonus of 4 before halving; with adder 0 (order_fall_ zero) a count of
  // 1 halves to 0, otherwise every count stays at least 1. Example: 125 with adder 1 gives (125 +
  // 4 + 1) >> 1 = 65.
  Freq(s) = static_cast<uint8_t>((Freq(s) + 4 + adder) >> 1);
  uint32_t sum_freq = Freq(s);
  uint32_t i = NumStats(mc) - 1;
  do {
    s += kStateSize;
    esc_freq -= Freq(s);
    Freq(s) = static_cast<uint8_t>((Freq(s) + adder) >> 1);
    sum_freq += Freq(s);
    // Insertion step: halving can break the order, so a state that now exceeds its predecessor
    // moves up to its place.
    if (Freq(s) > Freq(s - kStateSize)) {
      uint32_t s1 = s;
      std::memcpy(tmp, base_ + s1, kStateSize);
      do {
        std::memcpy(base_ + s1, base_ + s1 - kStateSize, kStateSize);
        s1 -= kStateSize;
      } while (s1 != stats && tmp[1] > Freq(s1 - kStateSize));
      std::memcpy(base_ + s1, tmp, kStateSize);
    }
  } while (--i);

  // Zero counts sit at the end after sorting; they are dropped and each adds 1 to the escape
  // count.
  if (Freq(s) == 0) {
    uint32_t num_stats = NumStats(mc);
    i = 0;
    do {
      ++i;
      s -= kStateSize;
    } while (Freq(s) == 0);
    esc_freq += i;
    SetNumStats(mc, num_stats - i);
    // One state left: its count is halved until the escape share is at most 1, the stats block is
    // freed and the state moves into the context itself.
    if (NumStats(mc) == 1) {
      std::memcpy(tmp, base_ + stats, kStateSize);
      do {
        tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      allocator_->FreeUnits(stats, (num_stats + 1) >> 1);
      found_state_ = OneState(mc);
      std::memcpy(base_ + found_state_, tmp, kStateSize);
      return;
    }
    uint32_t n0 = (num_stats + 1) >> 1;
    uint32_t n1 = (NumStats(mc) + 1) >> 1;
    if (n0 != n1) SetStats(mc, allocator_->ShrinkUnits(stats, n0, n1));
  }
  // The escape share is halved rounding up, so it stays at least 1 when it started at least 1.
  SetSummFreq(mc, sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = Stats(mc);
}

uint32_t PpmdModel::CreateSuccessors(bool skip) {
  uint32_t c = min_context_;
  const uint32_t up_branch = Successor(found_state_);
  const uint8_t found_symbol = Symbol(found_state_);
  uint32_t ps[kMaxOrder];
  uint32_t n = 0;
  // With skip the found state is not relinked; UpdateModel relinks it from the returned context.
  if (!skip) ps[n++] = found_state_;
  while (Suffix(c) != 0) {
    c = Suffix(c);
    uint32_t s;
    if (NumStats(c) != 1) {
      s = Stats(c);
      for (uint32_t k = NumStats(c); Symbol(s) != found_symbol; s += kStateSize) {
        if (--k == 0) return 0;
      }
    } else {
      s = OneState(c);
    }
    uint32_t successor = Successor(s);
    // A state whose successor already differs from up_branch leads to a real context, which
    // becomes the parent of the new chain.
    if (successor != up_branch) {
      c = successor;
      if (n == 0) return c;
      break;
    }
    if (n >= static_cast<uint32_t>(kMaxOrder)) return 0;
    ps[n++] = s;
  }
  // up_branch is a text position; the byte there is the symbol that followed this one last time.
  if (up_branch == 0 || up_branch >= allocator_->ArenaSize()) return 0;
  const uint8_t up_symbol = base_[up_branch];
  uint32_t up_freq;
  if (NumStats(c) == 1) {
    up_freq = Freq(OneState(c));
  } else {
    uint32_t s = Stats(c);
    for (uint32_t k = NumStats(c); Symbol(s) != up_symbol; s += kStateSize) {
      if (--k == 0) return 0;
    }
    uint32_t cf = Freq(s) - 1u;
    uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
    if (s0 == 0) s0 = 1;
    // Estimates the count from the symbol's share in c: cf 10, s0 4 gives 1 + (20 + 12 - 1) / 8 =
    // 4; cf 1, s0 4 gives 1 + (5 > 4) = 2.
    up_freq = 1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0)));
  }
  do {
    uint32_t c1 = allocator_->AllocContext();
    if (c1 == 0) return 0;
    SetNumStats(c1, 1);
    uint32_t st = OneState(c1);
    Symbol(st) = up_symbol;
    // Capped at 128 so the count can index bin_summ_'s 128 rows.
    Freq(st) = static_cast<uint8_t>(std::min<uint32_t>(up_freq, 128));
    SetSuccessor(st, up_branch + 1);
    SetSuffix(c1, c);
    // Contexts are built from the shortest collected state upward, each new one the suffix of the
    // next.
    SetSuccessor(ps[--n], c1);
    c = c1;
  } while (n != 0);
  return c;
}

void PpmdModel::UpdateModel() {
  const uint8_t fs_symbol = Symbol(found_state_);
  const uint32_t fs_freq = Freq(found_state_);
  uint32_t fs_successor = Successor(found_state_);

  // A rarely seen symbol also gains in the shorter suffix context: +1 up to 32 there if it is
  // binary, else +2 below 115 after moving one place up.
  if (fs_freq < kMaxFreq / 4 && Suffix(min_context_) != 0) {
    uint32_t c = Suffix(min_context_);
    if (NumStats(c) == 1) {
      uint32_t s = OneState(c);
      if (Freq(s) < 32) ++Freq(s);
    } else {
      uint32_t s = Stats(c);
      if (Symbol(s) != fs_symbol) {
        uint32_t k = NumStats(c);
        do {
          s += kStateSize;
          // The suffix must contain the symbol; if not, the model is inconsistent and starts over.
          if (--k == 0) return RestartModel();
        } while (Symbol(s) != fs_symbol);
        if (Freq(s) >= Freq(s - kStateSize)) {
          SwapStates(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      if (Freq(s) < kMaxFreq - 9) {
        Freq(s) = static_cast<uint8_t>(Freq(s) + 2);
        SetSummFreq(c, SummFreq(c) + 2);
      }
    }
  }

  // At the maximum order the found state's successor is built from contexts and no text is
  // recorded.
  if (order_fall_ == 0) {
    min_context_ = max_context_ = CreateSuccessors(true);
    if (min_context_ == 0) return RestartModel();
    SetSuccessor(found_state_, min_context_);
    return;
  }

  uint32_t text = allocator_->text();
  base_[text++] = fs_symbol;
  allocator_->set_text(text);
  uint32_t successor = text;
  // Text growing into the units area means the arena is full.
  if (text >= allocator_->units_start()) return RestartModel();

  if (fs_successor != 0) {
    // A successor at or below the text end is a raw text position, not yet a context, so one is
    // built.
    if (fs_successor <= successor) {
      uint32_t cs = CreateSuccessors(false);
      if (cs == 0) return RestartModel();
      fs_successor = cs;
    }
    if (--order_fall_ == 0) {
      successor = fs_successor;
      // The last text byte is taken back when min and max contexts differ.
      allocator_->set_text(allocator_->text() - (max_context_ != min_context_));
    }
  } else {
    SetSuccessor(found_state_, successor);
    fs_successor = min_context_;
  }

  const uint32_t ns = NumStats(min_context_);
  const uint32_t s0 = SummFreq(min_context_) - ns - (fs_freq - 1);
  // Adds the symbol to each context between max_context_ and min_context_, all of which escaped on
  // it.
  for (uint32_t c = max_context_; c != min_context_; c = Suffix(c)) {
    uint32_t ns1 = NumStats(c);
    if (ns1 != 1) {
      if (ns1 >= 256) return RestartModel();
      // An even number of states fills its units exactly, so one more unit is needed.
      if ((ns1 & 1) == 0) {
        uint32_t stats = allocator_->ExpandUnits(Stats(c), ns1 >> 1);
        if (stats == 0) return RestartModel();
        SetStats(c, stats);
      }
      uint32_t sf = SummFreq(c);
      SetSummFreq(c, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
    } else {
      // A binary context becomes a two-state block: its state is copied out and its count doubled,
      // or set to 120.
      uint32_t s = allocator_->AllocUnits(0);
      if (s == 0) return RestartModel();
      std::memcpy(base_ + s, base_ + OneState(c), kStateSize);
      SetStats(c, s);
      if (Freq(s) < kMaxFreq / 4 - 1) {
        Freq(s) = static_cast<uint8_t>(Freq(s) << 1);
      } else {
        Freq(s) = kMaxFreq - 4;
      }
      SetSummFreq(c, Freq(s) + init_esc_ + (ns > 3));
    }
    // Scores the new symbol against the context: fs_freq 1, SummFreq 10, s0 20 gives cf 32 < 6 x
    // 30, so count 1 + (32 > 30) = 2 and SummFreq grows by 3.
    uint32_t cf = 2 * fs_freq * (SummFreq(c) + 6);
    uint32_t sf = s0 + SummFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(c, SummFreq(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(c, SummFreq(c) + cf);
    }
    uint32_t s = Stats(c) + ns1 * kStateSize;
    SetSuccessor(s, successor);
    Symbol(s) = fs_symbol;
    Freq(s) = static_cast<uint8_t>(cf);
    SetNumStats(c, ns1 + 1);
  }
  max_context_ = min_context_ = fs_successor;
}

void PpmdModel::NextContext() {
  uint32_t c = Successor(found_state_);
  // A successor above the text area is already a context and can be entered without updating the
  // model.
  if (order_fall_ == 0 && c > allocator_->text()) {
    min_context_ = max_context_ = c;
  } else {
    UpdateModel();
  }
}

void PpmdModel::Update1() {
  uint32_t s = found_state_;
  Freq(s) = static_cast<uint8_t>(Freq(s) + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  // Only a swap can raise the count above all earlier ones, so Rescale is checked there.
  if (Freq(s) > Freq(s - kStateSize)) {
    SwapStates(s, s - kStateSize);
    found_state_ = s -= kStateSize;
    if (Freq(s) > kMaxFreq) Rescale();
  }
  NextContext();
}

void PpmdModel::Update1_0() {
  // Success means the first symbol holds over half the context's total; BinSumm reads it and the
  // run length counts it.
  prev_success_ = 2 * Freq(found_state_) > SummFreq(min_context_);
  run_length_ += static_cast<int32_t>(prev_success_);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  Freq(found_state_) = static_cast<uint8_t>(Freq(found_state_) + 4);
  if (Freq(found_state_) > kMaxFreq) Rescale();
  NextContext();
}

void PpmdModel::Update2() {
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  Freq(found_state_) = static_cast<uint8_t>(Freq(found_state_) + 4);
  if (Freq(found_state_) > kMaxFreq) Rescale();
  // After an escape the longer contexts lack the symbol, so UpdateModel always runs.
  run_length_ = init_rl_;
  UpdateModel();
}

void PpmdModel::UpdateBin() {
  // Capped at 128 to stay inside bin_summ_'s rows.
  Freq(found_state_) = static_cast<uint8_t>(Freq(found_state_) + (Freq(found_state_) < 128));
  prev_success_ = 1;
  ++run_length_;
  NextContext();
}

bool PpmdModel::EncodeSymbol(PpmdRangeEncoder& rc, int symbol) {
  const uint32_t mc = min_context_;
  if (NumStats(mc) != 1) {
    uint32_t s = Stats(mc);
    const uint32_t total = SummFreq(mc);
    if (Symbol(s) == symbol) {
      if (!rc.Encode(0, Freq(s), total)) return false;
      found_state_ = s;
      Update1_0();
      return true;
    }
    prev_success_ = 0;
    uint32_t sum = Freq(s);
    for (uint32_t i = NumStats(mc) - 1; i > 0; --i) {
      s += kStateSize;
      if (Symbol(s) == symbol) {
        if (!rc.Encode(sum, Freq(s), total)) return false;
        found_state_ = s;
        Update1();
        return true;
      }
      sum += Freq(s);
    }
    // The flag comes from the previous symbol and must be set before MakeEscFreq reads it in the
    // next context.
    hi_bits_flag_ = hb2flag_[Symbol(found_state_)];
    NewMaskGeneration();
    for (uint32_t i = 0, st = Stats(mc); i < NumStats(mc); ++i, st += kStateSize) {
      char_mask_[Symbol(st)] = esc_count_;
    }
    // The escape takes the range above all listed symbols: [sum, total).
    if (!rc.Encode(sum, total - sum, total)) return false;
  } else {
    uint16_t& prob = BinSumm();
    uint32_t s = OneState(mc);
    if (Symbol(s) == symbol) {
      // Success takes [0, prob) of 2^14; prob then moves up by kInterval minus its mean, e.g. 8000
      // becomes 8066.
      rc.EncodeShifted(0, prob, kTotBits);
      prob = static_cast<uint16_t>(prob + kInterval - GetMean(prob));
      found_state_ = s;
      UpdateBin();
      return true;
    }
    rc.EncodeShifted(prob, kBinScale - prob, kTotBits);
    prob = static_cast<uint16_t>(prob - GetMean(prob));
    // The lowered probability picks the escape count used if UpdateModel later turns a binary
    // context into a multi-state one.
    init_esc_ = kExpEscape[prob >> 10];
    NewMaskGeneration();
    char_mask_[Symbol(s)] = esc_count_;
    prev_success_ = 0;
  }
  for (;;) {
    const uint32_t num_masked = NumStats(min_context_);
    // A suffix with the same symbol count holds only masked symbols, so it is skipped; each step
    // raises order_fall_.
    do {
      ++order_fall_;
      if (Suffix(min_context_) == 0) return symbol < 0;  // only the end marker gets here
      min_context_ = Suffix(min_context_);
    } while (NumStats(min_context_) == num_masked);
    uint32_t esc_freq;
    See* see = MakeEscFreq(num_masked, &esc_freq);
    uint32_t sum = 0, low = 0, found = 0;
    uint32_t st = Stats(min_context_);
    // One pass sums the unmasked counts and masks them for the next, shorter context (the
    // masks no longer matter once the symbol is found).
    for (uint32_t i = 0, n = NumStats(min_context_); i < n; ++i, st += kStateSize) {
      const uint8_t sym = Symbol(st);
      if (char_mask_[sym] == esc_count_) continue;
      char_mask_[sym] = esc_count_;
      if (sym == symbol) {
        low = sum;
        found = st;
      }
      sum += Freq(st);
    }
    if (found != 0) {
      if (!rc.Encode(low, Freq(found), sum + esc_freq)) return false;
      SeeUpdate(see);
      found_state_ = found;
      Update2();
      return true;
    }
    if (!rc.Encode(sum, esc_freq, sum + esc_freq)) return false;
    // An escape teaches the SEE cell its full cost, making later escapes in similar contexts
    // cheaper.
    see->summ = static_cast<uint16_t>(see->summ + sum + esc_freq);
  }
}

int PpmdModel::DecodeSymbol(PpmdRangeDecoder& rc) {
  const uint32_t mc = min_context_;
  if (NumStats(mc) != 1) {
    uint32_t s = Stats(mc);
    const uint32_t total = SummFreq(mc);
    // A valid stream yields a count below total; anything else is damage, caught by the -2
    // returns.
    uint32_t count = rc.GetThreshold(total);
    uint32_t hi = Freq(s);
    if (count < hi) {
      rc.Decode(0, Freq(s));
      found_state_ = s;
      int symbol = Symbol(s);
      Update1_0();
      return symbol;
    }
    prev_success_ = 0;
    for (uint32_t i = NumStats(mc) - 1; i > 0; --i) {
      s += kStateSize;
      hi += Freq(s);
      if (hi > count) {
        rc.Decode(hi - Freq(s), Freq(s));
        found_state_ = s;
        int symbol = Symbol(s);
        Update1();
        return symbol;
      }
    }
    if (count >= total) return -2;
    hi_bits_flag_ = hb2flag_[Symbol(found_state_)];
    rc.Decode(hi, total - hi);
    NewMaskGeneration();
    for (uint32_t i = 0, st = Stats(mc); i < NumStats(mc); ++i, st += kStateSize) {
      char_mask_[Symbol(st)] = esc_count_;
    }
  } else {
    uint16_t& prob = BinSumm();
    uint32_t s = OneState(mc);
    // Mirrors the encoder's binary case, including the same probability and mask updates.
    if (rc.GetShiftedThreshold(kTotBits) < prob) {
      rc.Decode(0, prob);
      prob = static_cast<uint16_t>(prob + kInterval - GetMean(prob));
      found_state_ = s;
      int symbol = Symbol(s);
      UpdateBin();
      return symbol;
    }
    rc.Decode(prob, kBinScale - prob);
    prob = static_cast<uint16_t>(prob - GetMean(prob));
    init_esc_ = kExpEscape[prob >> 10];
    NewMaskGeneration();
    char_mask_[Symbol(s)] = esc_count_;
    prev_success_ = 0;
  }
  // Unmasked states of the current context, in order, for the cumulative search.
  uint32_t ps[256];
  for (;;) {
    const uint32_t num_masked = NumStats(min_context_);
    do {
      ++order_fall_;
      if (Suffix(min_context_) == 0) return -1;
      min_context_ = Suffix(min_context_);
    } while (NumStats(min_context_) == num_masked);
    uint32_t hi = 0, n = 0;
    uint32_t st = Stats(min_context_);
    for (uint32_t i = 0; i < NumStats(min_context_) && n < 256; ++i, st += kStateSize) {
      if (char_mask_[Symbol(st)] == esc_count_) continue;
      ps[n++] = st;
      hi += Freq(st);
    }
    uint32_t esc_freq;
    See* see = MakeEscFreq(num_masked, &esc_freq);
    uint32_t total = hi + esc_freq;
    uint32_t count = rc.GetThreshold(total);
    if (count < hi) {
      uint32_t k = 0, acc = Freq(ps[0]);
      while (acc <= count) acc += Freq(ps[++k]);
      uint32_t s = ps[k];
      rc.Decode(acc - Freq(s), Freq(s));
      SeeUpdate(see);
      found_state_ = s;
      int symbol = Symbol(s);
      Update2();
      return symbol;
    }
    if (count >= total) return -2;
    rc.Decode(hi, esc_freq);
    see->summ = static_cast<uint16_t>(see->summ + total);
    // Masks are set only after an escape, which leaves the same mask state the encoder reaches
    // when it masks during its summing pass.
    for (uint32_t k = 0; k < n; ++k) char_mask_[Symbol(ps[k])] = esc_count_;
  }
}

}  // namespace vov
