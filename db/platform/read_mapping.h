#pragma once
// A shared read-only mapping of an open file, so that reading its bytes is a copy from memory
// instead of a system call. The kernel keeps one cache of a file's pages, so the mapping sees
// every write made through any descriptor, in this process or another, as a read would.
//
// The mapping reserves address space beyond the file's end, and learns of the file's growth
// only when a read reaches past the size it knows. A read it cannot serve answers false, and
// the caller reads through the system instead, which gives the true answer at the end of the
// file. Those are reads past the reservation, reads past the end, and reads of bytes that
// another process cut off by shortening the file: the system reports touching those as a bus
// error, which the copy catches.
//
// Once a file has been shortened, the bytes between its new end and the end of that system
// page read as zeros, as the system maps them. A reader of such bytes reads free space
// another process gave up, which only a reader acting on stale knowledge does.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vov {

class ReadMapping {
 public:
  ReadMapping() = default;
  ~ReadMapping();
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  // Maps the file open as `fd`, which must stay open until Unmap. With `reads_first`, the
  // mapping is made by the read after that many reads answered false, so that a file opened
  // for a few reads never pays for making and removing a mapping. False when the system
  // refuses; every read then answers false.
  bool Map(int fd, int reads_first = 0);
  void Unmap();
  bool IsMapped() const { return current_.load(std::memory_order_acquire) != nullptr; }

  // Copies [position, position + count) into `buffer` when the mapping can serve it; false
  // leaves the buffer's content undefined.
  bool Read(void* buffer, size_t count, int64_t position);

  // Learns the file's size again, after this process changed it or a read found bytes gone.
  void LearnSize();

  // The address space reserved for a file of `size` bytes.
  static int64_t ReservationFor(int64_t size);

 private:
  struct Region {
    const uint8_t* base;
    int64_t length;  // bytes of address space, possibly beyond the file's end
  };

  // Learns the file's size; maps a larger region when `end` lies past the current one.
  bool Reach(int64_t end);

  int fd_ = -1;
  std::atomic<int> reads_left_{0};  // until the mapping is made; 0 once made or refused
  std::atomic<const Region*> current_{nullptr};
  std::atomic<int64_t> known_size_{0};  // bytes the file had when last asked
  std::mutex grow_mutex_;
  // Every region mapped since Map: a read on another thread may still copy from an older one,
  // so they are all unmapped together.
  std::vector<std::unique_ptr<Region>> regions_;
};

}  // namespace vov
