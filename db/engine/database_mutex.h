#pragma once
// The one recursive lock of a database, which knows how often the thread holding it took it, so
// that a wait for another connection can let go of it completely and take it back as deep.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vov {

class DatabaseMutex {
 public:
  void lock() {
    mutex_.lock();
    Entered();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    Entered();
    return true;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

  // Lets go of every hold of the calling thread; how many there were (0 when it held none).
  int32_t ReleaseAll() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
    const int32_t held = depth_;
    for (int32_t i = 0; i < held; ++i) unlock();
    return held;
  }
  // Takes the lock back as often as ReleaseAll let go of it.
  void Reacquire(int32_t held) {
    for (int32_t i = 0; i < held; ++i) lock();
  }

 private:
  void Entered() {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  std::recursive_mutex mutex_;
  // Written only by the holder; another thread reading the owner sees either "not mine" or a
  // stale other thread, never itself, so ReleaseAll needs no stronger ordering.
  std::atomic<std::thread::id> owner_{};
  int32_t depth_ = 0;
};

}  // namespace vov
