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
static_assert(kModes[7].memory_mib == kPpmdMaxMemoryMiB &&
              kModes[8].memory_mib == kPpmdMaxMemoryMiB);

// One model for the whole process. Its arena is reallocated only when a different size is
// asked for, and kept between calls only while a user holds the coder: up to 100 MiB must not
// stay behind for the life of the process after the last value that needed it.
struct Coder {
  std::mutex lock;
  PpmdSubAllocator allocator;
  PpmdModel model;
  int users = 0;  // Live PpmdCoderUse objects

  // Called under `lock` at the end of every call.
  void Done() {
    if (users == 0) allocator.Release();
  }
};

Coder& TheCoder() {
  static Coder coder;
  return coder;
}

// Gives the arena back when the call ends, however it ends.
class CallGuard {
 public:
  explicit CallGuard(Coder& coder) : coder_(coder), lock_(coder.lock) {}
  ~CallGuard() { coder_.Done(); }

 private:
  Coder& coder_;
  std::lock_guard<std::mutex> lock_;
};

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
  CallGuard guard(coder);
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
  // No mode asks for more; a header that does is damage or a trap, not data of ours.
  if (memory_mib > kPpmdMaxMemoryMiB) return false;

  std::vector<uint8_t> decoded;
  Coder& coder = TheCoder();
  CallGuard guard(coder);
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

PpmdCoderUse::PpmdCoderUse() {
  Coder& coder = TheCoder();
  std::lock_guard<std::mutex> guard(coder.lock);
  ++coder.users;
}

PpmdCoderUse::~PpmdCoderUse() {
  Coder& coder = TheCoder();
  std::lock_guard<std::mutex> guard(coder.lock);
  --coder.users;
  coder.Done();
}

size_t PpmdModelMemory() {
  Coder& coder = TheCoder();
  std::lock_guard<std::mutex> guard(coder.lock);
  return coder.allocator.ArenaSize();
}

}  // namespace vov
