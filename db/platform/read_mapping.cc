#include "db/platform/read_mapping.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace vov {
namespace {

constexpr int64_t kMinReservation = int64_t{64} << 20;
constexpr int64_t kReservationStep = int64_t{1} << 20;

// Where a copy from a mapping that faults goes back to. Thread-local, and in the initial-exec
// model so that the signal handler reads it without any allocation.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* t_copy_guard = nullptr;

struct sigaction g_previous_bus_action;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = t_copy_guard) {
    t_copy_guard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not a copy of ours: whoever handled the signal before does.
  if (g_previous_bus_action.sa_flags & SA_SIGINFO) {
    if (g_previous_bus_action.sa_sigaction != nullptr) {
      g_previous_bus_action.sa_sigaction(signal_number, info, context);
      return;
    }
  } else if (g_previous_bus_action.sa_handler == SIG_IGN) {
    return;
  } else if (g_previous_bus_action.sa_handler != SIG_DFL) {
    g_previous_bus_action.sa_handler(signal_number);
    return;
  }
  // The default action: put it back; a fault recurs when the instruction runs again, a signal
  // sent by someone is sent again.
  sigaction(SIGBUS, &g_previous_bus_action, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal_number);
}

void InstallBusErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    // No deferral: the jump back out of the handler must leave the signal unblocked, and
    // saving and restoring the mask around every copy would cost a system call each.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigaction(SIGBUS, &action, &g_previous_bus_action);
  });
}

// memcpy that answers false instead of dying when the source pages are gone.
bool CopyGuarded(void* buffer, const uint8_t* source, size_t count) {
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) return false;
  t_copy_guard = &guard;
  std::memcpy(buffer, source, count);
  t_copy_guard = nullptr;
  return true;
}

}  // namespace

ReadMapping::~ReadMapping() { Unmap(); }

int64_t ReadMapping::ReservationFor(int64_t size) {
  int64_t wanted = size > INT64_MAX / 4 ? size : 2 * size;
  if (wanted < kMinReservation) wanted = kMinReservation;
  return (wanted + kReservationStep - 1) / kReservationStep * kReservationStep;
}

bool ReadMapping::Map(int fd, int reads_first) {
  Unmap();
  if (sizeof(void*) < 8) return false;  // the address space is too small to reserve freely
  fd_ = fd;
  InstallBusErrorHandler();
  if (reads_first > 0) {
    // One for each read through the system, and one for the read that makes the mapping.
    reads_left_.store(std::min(reads_first, INT_MAX - 1) + 1, std::memory_order_relaxed);
    return true;
  }
  return Reach(0);
}

void ReadMapping::Unmap() {
  std::lock_guard<std::mutex> lock(grow_mutex_);
  current_.store(nullptr, std::memory_order_release);
  reads_left_.store(0, std::memory_order_relaxed);
  for (const auto& region : regions_) {
    munmap(const_cast<uint8_t*>(region->base), static_cast<size_t>(region->length));
  }
  regions_.clear();
  known_size_.store(0, std::memory_order_relaxed);
  fd_ = -1;
}

bool ReadMapping::Reach(int64_t end) {
  std::lock_guard<std::mutex> lock(grow_mutex_);
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  known_size_.store(st.st_size, std::memory_order_relaxed);
  if (end > st.st_size) return false;
  const Region* region = current_.load(std::memory_order_relaxed);
  if (region != nullptr && end <= region->length) return true;
  const int64_t length = ReservationFor(st.st_size);
  void* base = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
  if (base == MAP_FAILED) return false;
  regions_.push_back(std::make_unique<Region>(Region{static_cast<const uint8_t*>(base), length}));
  current_.store(regions_.back().get(), std::memory_order_release);
  return true;
}

void ReadMapping::LearnSize() {
  std::lock_guard<std::mutex> lock(grow_mutex_);
  struct stat st;
  if (fd_ >= 0 && fstat(fd_, &st) == 0) known_size_.store(st.st_size, std::memory_order_relaxed);
}

bool ReadMapping::Read(void* buffer, size_t count, int64_t position) {
  const Region* region = current_.load(std::memory_order_acquire);
  if (region == nullptr) {
    const int left = reads_left_.load(std::memory_order_relaxed);
    if (left <= 0) return false;  // not asked for, or refused
    if (left > 1) {
      reads_left_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    reads_left_.store(0, std::memory_order_relaxed);
    if (!Reach(0)) return false;
    region = current_.load(std::memory_order_acquire);
  }
  if (position < 0 || count > static_cast<size_t>(INT64_MAX - position)) return false;
  const int64_t end = position + static_cast<int64_t>(count);
  if (end > known_size_.load(std::memory_order_relaxed) || end > region->length) {
    if (!Reach(end)) return false;
    region = current_.load(std::memory_order_acquire);
  }
  if (CopyGuarded(buffer, region->base + position, count)) return true;
  LearnSize();
  return false;
}

}  // namespace vov
