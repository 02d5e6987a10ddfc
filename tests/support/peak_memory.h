#pragma once
// The process's resident high-water mark, for tests that check a refusal allocated nothing large.

#include <cstdint>
#include <fstream>
#include <string>

namespace vov::testing {

// The peak resident size in KiB; when `reset`, the peak starts again from now.
inline int64_t PeakResidentKiB(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

}  // namespace vov::testing
