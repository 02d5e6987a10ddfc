#pragma once
// PPMd variant G: prediction by partial matching with a sub-allocated context tree, secondary
// escape estimation and a range coder. Output: a 4-byte header word (order, memory, variant)
// and the coded bytes. The model is process-wide, so every call runs under one lock, and its
// memory is held only while someone uses the coder.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vov {

// Model order and memory (MiB) for modes 1..9; false for any other mode.
bool PpmdParametersForMode(int mode, int* order, int* memory_mib);

// Appends nothing on failure; `out` receives the header word and the coded bytes.
bool PpmdCompress(int mode, const uint8_t* in, size_t in_size, std::vector<uint8_t>& out);

// Decodes into at most `max_size` bytes; false when the header is not variant G, the coded
// data is damaged or would produce more than `max_size` bytes.
bool PpmdDecompress(const uint8_t* in, size_t in_size, size_t max_size, std::vector<uint8_t>& out);

// The largest model a mode asks for; a header asking for more is refused.
inline constexpr int kPpmdMaxMemoryMiB = 100;

// While one of these lives the coder keeps its model memory from call to call; when the last
// one ends the memory is given back. A call made while none lives gives it back on return.
class PpmdCoderUse {
 public:
  PpmdCoderUse();
  ~PpmdCoderUse();
  PpmdCoderUse(const PpmdCoderUse&) = delete;
  PpmdCoderUse& operator=(const PpmdCoderUse&) = delete;
};

// Bytes the coder holds for its model right now.
size_t PpmdModelMemory();

}  // namespace vov
