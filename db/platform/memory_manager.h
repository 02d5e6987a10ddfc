#pragma once
// The engine memory manager: every engine buffer comes from it, so the process can cap the
// engine's memory and catch writes beyond a block. A block is a 9-byte header (32-bit size,
// 1-byte allocation method, signature 0xACCACCAC), the caller's bytes and a 4-byte trailer
// 0xACCEACCE; the caller receives the address after the header.

#include <cstdint>
#include <memory>
#include <mutex>

namespace vov {

class MemoryManager {
 public:
  static constexpr uint32_t kHeaderSignature = 0xACCACCAC;
  static constexpr uint32_t kTrailerSignature = 0xACCEACCE;
  static constexpr int64_t kHeaderSize = 9;
  static constexpr int64_t kTrailerSize = 4;

  MemoryManager() = default;
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // The process-wide instance.
  static MemoryManager& Instance();

  // 30286 for 0 bytes, 30004 beyond the limit, 30015 when the system has no memory.
  void* GetMem(int64_t size);
  // As GetMem, zero-filled.
  void* AllocMem(int64_t size);
  // Keeps the smaller of the two sizes; zero_tail clears the grown part. A null block is
  // allocated. 30002 for a foreign pointer, 30014 when the system has no memory.
  void* ReallocMem(void* block, int64_t new_size, bool zero_tail);
  // 30001 for a foreign pointer; 30137 (after freeing) when the trailer was overwritten.
  void FreeMem(void* block);
  // Frees and clears the pointer.
  void FreeAndNillMem(void*& block);
  // 30005 for a foreign pointer.
  int64_t GetMemSize(const void* block) const;

  int64_t TotalMemAllocated() const;
  int64_t MaxMemorySize() const;
  // 0 means no limit.
  void SetMaxMemorySize(int64_t limit);

 private:
  // replaced_size: bytes of a block this one replaces, not counted against the limit.
  uint8_t* Reserve(int64_t size, uint8_t method, int32_t error_code, const char* error_format,
                   int64_t replaced_size = 0);
  void Release(int64_t size);

  mutable std::mutex mutex_;
  int64_t total_mem_allocated_ = 0;  // bytes handed to callers
  int64_t max_memory_size_ = 0;      // 0 = no limit
};

// Owns one block of the process-wide manager.
struct MemoryBlockDeleter {
  void operator()(uint8_t* p) const;
};
using MemoryBlock = std::unique_ptr<uint8_t[], MemoryBlockDeleter>;
MemoryBlock AllocateBlock(int64_t size);  // zero-filled

}  // namespace vov
