/*
 * Hands out guarded heap blocks through one process-wide manager. Reserve checks the size, charges
 * it against the optional limit under the mutex, then mallocs a 9-byte header, the caller's bytes
 * and a 4-byte trailer. Fields are written least significant byte first, one byte at a time, so
 * the unaligned offsets 5 and 9 + size need no alignment. FreeMem checks the header signature and
 * the trailer, clears the signature, frees and uncharges; ReallocMem reserves a new block, copies
 * into it and frees the old one.
 */
#include "db/platform/memory_manager.h"

#include <cstdlib>
#include <cstring>

#include "db/platform/exception.h"

namespace vov {

namespace {

// The method byte sits at header offset 4; ReallocMem carries it over to the new block.
enum : uint8_t { kMethodGetMem = 0, kMethodAllocMem = 1 };

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

const uint8_t* HeaderOf(const void* block) {
  return static_cast<const uint8_t*>(block) - MemoryManager::kHeaderSize;
}

// A null block is never valid; otherwise the signature is read from header bytes 5 to 8.
bool ValidHeader(const void* block) {
  return block && Get32(HeaderOf(block) + 5) == MemoryManager::kHeaderSignature;
}

}  // namespace

MemoryManager& MemoryManager::Instance() {
  static MemoryManager manager;
  return manager;
}

uint8_t* MemoryManager::Reserve(int64_t size, uint8_t method, int32_t error_code,
                                const char* error_format, int64_t replaced_size) {
  if (size == 0) throw Exception(30286, "Cannot allocate 0 bytes");
  // The header holds the size in 32 bits.
  if (size < 0 || size > UINT32_MAX - kHeaderSize - kTrailerSize)
    throw Exception(error_code, error_format, {std::string("Invalid block size")});
  {
    // The check and the charge share one lock, so two concurrent reservations cannot both slip
    // under the limit. With limit 1000 and 900 charged, growing a 100-byte block to 150 gives 900
    // - 100 + 150 = 950 and passes.
    std::lock_guard<std::mutex> lock(mutex_);
    // A block being replaced is gone once the call returns: the limit sees only the new one.
    if (max_memory_size_ > 0 && total_mem_allocated_ - replaced_size + size > max_memory_size_)
      throw Exception(30004, "Memory limit exceeded (Limit = %d bytes)", {max_memory_size_});
    total_mem_allocated_ += size;
  }
  auto* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size + kHeaderSize + kTrailerSize)));
  if (!raw) {
    // The charge is undone before throwing, so the total matches what callers actually hold.
    Release(size);
    throw Exception(error_code, error_format, {std::string("Out of memory")});
  }
  Put32(raw, static_cast<uint32_t>(size));
  raw[4] = method;
  Put32(raw + 5, kHeaderSignature);
  Put32(raw + kHeaderSize + size, kTrailerSignature);
  return raw + kHeaderSize;
}

void MemoryManager::Release(int64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_mem_allocated_ -= size;
}

void* MemoryManager::GetMem(int64_t size) {
  return Reserve(size, kMethodGetMem, 30015, "GetMem error: %s");
}

void* MemoryManager::AllocMem(int64_t size) {
  uint8_t* p = Reserve(size, kMethodAllocMem, 30015, "GetMem error: %s");
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void* MemoryManager::ReallocMem(void* block, int64_t new_size, bool zero_tail) {
  if (!block) return zero_tail ? AllocMem(new_size) : GetMem(new_size);
  if (!ValidHeader(block)) throw Exception(30002, "Invalid pointer");
  const int64_t old_size = Get32(HeaderOf(block));
  // The new block exists before the old one is freed; if Reserve throws, the old block is left as
  // it was.
  uint8_t* fresh = Reserve(new_size, HeaderOf(block)[4], 30014, "ReallocMem error: %s", old_size);
  // The smaller size is copied: shrinking 100 bytes to 40 copies 40.
  std::memcpy(fresh, block, static_cast<size_t>(std::min(old_size, new_size)));
  if (zero_tail && new_size > old_size)
    std::memset(fresh + old_size, 0, static_cast<size_t>(new_size - old_size));
  FreeMem(block);
  return fresh;
}

void MemoryManager::FreeMem(void* block) {
  if (!block) return;
  if (!ValidHeader(block)) throw Exception(30001, "Invalid pointer");
  auto* raw = const_cast<uint8_t*>(HeaderOf(block));
  const int64_t size = Get32(raw);
  // The trailer is read before the memory is returned, because it cannot be checked afterwards.
  const bool overrun = Get32(raw + kHeaderSize + size) != kTrailerSignature;
  // The signature goes first so that a second free of the same block is caught.
  Put32(raw + 5, 0);
  std::free(raw);
  Release(size);
  // By the time this throws, the block is already freed and uncharged.
  if (overrun) throw Exception(30137, "Memory overrun detected");
}

void MemoryManager::FreeAndNillMem(void*& block) {
  // The caller's pointer is cleared before FreeMem runs, so it is null even when FreeMem throws.
  void* p = block;
  block = nullptr;
  FreeMem(p);
}

int64_t MemoryManager::GetMemSize(const void* block) const {
  if (!ValidHeader(block)) throw Exception(30005, "Invalid pointer");
  return Get32(HeaderOf(block));
}

int64_t MemoryManager::TotalMemAllocated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_mem_allocated_;
}

int64_t MemoryManager::MaxMemorySize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_memory_size_;
}

void MemoryManager::SetMaxMemorySize(int64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative limit becomes 0, meaning no limit. Lowering the limit frees nothing and only
  // affects later reservations.
  max_memory_size_ = limit < 0 ? 0 : limit;
}

void MemoryBlockDeleter::operator()(uint8_t* p) const {
  // A null pointer passes through, because FreeMem returns at once for it.
  try {
    MemoryManager::Instance().FreeMem(p);
  } catch (const Exception&) {
    // A destructor cannot report: the block is freed (or was never ours) either way.
  }
}

MemoryBlock AllocateBlock(int64_t size) {
  // A size of 0 throws 30286 here, as it does in AllocMem.
  return MemoryBlock(static_cast<uint8_t*>(MemoryManager::Instance().AllocMem(size)));
}

}  // namespace vov
