/*
 * Gives temporary storage a file stream, a free-memory figure that is cached and capped by the
 * memory manager's limit, and helpers for seek, read, write and offset work. Each helper either
 * completes exactly or throws with the position, size and counts in its message.
 */
#include "db/memory/temporary_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "db/platform/clock.h"
#include "db/platform/exception.h"
#include "db/platform/memory_manager.h"

namespace vov {

namespace {
constexpr const char* kPositionMessage =
    "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// A stream that cannot even report its position still gets its message.
int64_t PositionOf(Stream& stream) {
  try {
    // A position of -1 stands for one the stream could not report.
    return stream.Position();
  } catch (...) {
    return -1;
  }
}
int64_t SizeOf(Stream& stream) {
  try {
    return stream.Size();
  } catch (...) {
    return -1;
  }
}
}  // namespace

std::unique_ptr<Stream> NewTemporaryFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ZADXXXXXX").string();
  // mkstemp fills in the X's and creates the file. The descriptor is closed so that FileStream can
  // open the file by name.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw Exception(10104, "Cannot create file. FileName = %s", {pattern});
  ::close(fd);
  try {
    return std::make_unique<FileStream>(pattern, kFileModeCreate, true);
  } catch (...) {
    ::unlink(pattern.c_str());
    throw;
  }
}

int64_t FreeMemoryCache::Get() {
  std::lock_guard<std::mutex> hold(mutex_);
  const int64_t now = clock_();
  // The figure is reread when it is unset, old, or the clock went backwards. With a max age of
  // 1000, a read at 5000 is reused at 5999 and reread at 6000.
  if (!valid_ || now - read_at_ >= max_age_ms_ || now < read_at_) {
    value_ = read_();
    read_at_ = now;
    valid_ = true;
  }
  return value_;
}

namespace {
int64_t SystemFreeMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  int64_t free_memory = 0;
  // The product is stored even without overflow. Nonpositive sysconf results give 0, and an
  // overflowing product is capped at int64 max.
  if (pages > 0 && page_size > 0 &&
      __builtin_mul_overflow(static_cast<int64_t>(pages), static_cast<int64_t>(page_size),
                             &free_memory))
    free_memory = std::numeric_limits<int64_t>::max();
  return free_memory;
}
}  // namespace

int64_t GetFreeMemorySize() {
  static FreeMemoryCache system_figure(SystemFreeMemory, TickCountMilliseconds, 1000);
  int64_t free_memory = system_figure.Get();
  const MemoryManager& manager = MemoryManager::Instance();
  if (manager.MaxMemorySize() > 0)
    free_memory = std::min(
        free_memory, std::max<int64_t>(0, manager.MaxMemorySize() - manager.TotalMemAllocated()));
  return free_memory;
}

int64_t CheckedOffset(int64_t index, int64_t size, int32_t error_code) {
  int64_t offset = 0;
  // Index 3 with size 8 gives 24. A negative input or an overflowing product throws instead.
  if (index < 0 || size < 0 || __builtin_mul_overflow(index, size, &offset))
    throw Exception(error_code, kPositionMessage, {index, int64_t{-1}, int64_t{-1}});
  return offset;
}

void RaiseSeekError(int32_t code, int64_t target, Stream& stream) {
  throw Exception(code, kPositionMessage, {target, PositionOf(stream), SizeOf(stream)});
}

void RaiseReadError(int32_t code, Stream& stream, int64_t count, int64_t done) {
  throw Exception(code, kReadMessage, {PositionOf(stream), SizeOf(stream), count, done});
}

void RaiseWriteError(int32_t code, Stream& stream, int64_t count, int64_t done) {
  throw Exception(code, kWriteMessage, {PositionOf(stream), SizeOf(stream), count, done});
}

void SeekExactly(Stream& stream, int64_t position, int32_t seek_code) {
  int64_t reached = -1;
  try {
    reached = stream.Seek(position, SeekOrigin::Beginning);
  } catch (const Exception&) {
    // A throwing seek and a seek that lands elsewhere both give the same error code.
    RaiseSeekError(seek_code, position, stream);
  }
  if (reached != position) RaiseSeekError(seek_code, position, stream);
}

void ReadExactly(Stream& stream, void* buffer, int64_t count, int32_t read_code) {
  // A count of 0 passes without touching the stream. A negative count also skips the call, but 0
  // then differs from the count, so it throws.
  const int64_t done = count > 0 ? stream.Read(buffer, count) : 0;
  if (done != count) RaiseReadError(read_code, stream, count, done);
}

void WriteExactly(Stream& stream, const void* buffer, int64_t count, int32_t write_code) {
  const int64_t done = count > 0 ? stream.Write(buffer, count) : 0;
  if (done != count) RaiseWriteError(write_code, stream, count, done);
}

}  // namespace vov
