#pragma once
// PPMd variant G: prediction by partial matching with a sub-allocated context tree, secondary
// escape estimation and a range coder. Output: a 4-byte header word (order, memory, variant)
// and the coded bytes. The model is process-wide, so every call runs under one lock.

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

// Bytes the coder holds for its model right now.
size_t PpmdModelMemory();

}  // namespace vov
