#include "db/streams/ppmd.h"

#include <mutex>

#include "db/streams/ppmd_model.h"

namespace vov {
namespace {

constexpr uint32_t kVariantG = 6;  // 'G' - 'A'

struct ModeParameters {
  int order;
  int memory_mib;
};
constexpr ModeParameters kModes[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                      {8, 25}, {10, 40}, {13, 100}, {16, 100}};

// The coder's model and memory are kept for the whole process; its arena is reallocated only
// when a different size is asked for.
struct Coder {
  std::mutex lock;
  PpmdSubAllocator allocator;
  PpmdModel model;
};

Coder& TheCoder() {
  static Coder coder;
  return coder;
}

}  // namespace

bool PpmdParametersForMode(int mode, int* order, int* memory_mib) {
  if (mode < 1 || mode > 9) return false;
  *order = kModes[mode - 1].order;
  *memory_mib = kModes[mode - 1].memory_mib;
  return true;
}

bool PpmdCompress(int mode, const uint8_t* in, size_t in_size, std::vector<uint8_t>& out) {
  int order, memory_mib;
  if (!PpmdParametersForMode(mode, &order, &memory_mib)) return false;
  std::vector<uint8_t> coded;
  coded.reserve(in_size + in_size / 20 + 50);
  uint32_t word = static_cast<uint32_t>(order - 1) | static_cast<uint32_t>(memory_mib - 1) << 4 |
                  kVariantG << 12;
  for (int i = 0; i < 4; ++i) coded.push_back(static_cast<uint8_t>(word >> (8 * i)));

  Coder& coder = TheCoder();
  std::lock_guard<std::mutex> guard(coder.lock);
  if (!coder.allocator.Reserve(static_cast<uint32_t>(memory_mib) << 20)) return false;
  coder.model.Init(order, &coder.allocator);
  PpmdRangeEncoder rc(&coded);
  for (size_t i = 0; i < in_size; ++i) {
    if (!coder.model.EncodeSymbol(rc, in[i])) return false;
  }
  if (!coder.model.EncodeSymbol(rc, -1)) return false;
  rc.Flush();
  out.swap(coded);
  return true;
}

bool PpmdDecompress(const uint8_t* in, size_t in_size, size_t max_size, std::vector<uint8_t>& out) {
  if (in_size < 4) return false;
  uint32_t word = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                  static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
  if (((word >> 12) & 0xF) != kVariantG) return false;
  int order = static_cast<int>(word & 0xF) + 1;
  int memory_mib = static_cast<int>((word >> 4) & 0xFF) + 1;
  if (order < 2) return false;  // the model needs at least order 2

  std::vector<uint8_t> decoded;
  Coder& coder = TheCoder();
  std::lock_guard<std::mutex> guard(coder.lock);
  if (!coder.allocator.Reserve(static_cast<uint32_t>(memory_mib) << 20)) return false;
  coder.model.Init(order, &coder.allocator);
  PpmdRangeDecoder rc(in + 4, in_size - 4);
  for (;;) {
    int symbol = coder.model.DecodeSymbol(rc);
    if (symbol == -1) break;
    if (symbol < 0 || rc.Damaged() || decoded.size() >= max_size) return false;
    decoded.push_back(static_cast<uint8_t>(symbol));
  }
  if (rc.Damaged()) return false;
  out.swap(decoded);
  return true;
}

size_t PpmdModelMemory() {
  Coder& coder = TheCoder();
  std::lock_guard<std::mutex> guard(coder.lock);
  return coder.allocator.ArenaSize();
}

}  // namespace vov
