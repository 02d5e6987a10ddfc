#pragma once
// What the temporary engine's tables spill into: self-deleting files in the system's temporary
// folder, and the memory they may use before spilling.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "db/streams/stream.h"

namespace vov {

// Makes the stream a table spills records or pages into. Tests hand in their own to watch or
// fail its reads and writes.
using TemporaryFileFactory = std::function<std::unique_ptr<Stream>()>;

// A new, empty file in the temporary folder whose name begins with "ZAD"; it is deleted when
// the stream is destroyed. 10104 when it cannot be made.
std::unique_ptr<Stream> NewTemporaryFile();

// Bytes the engine may still take: the physical memory the system has free, and no more than
// the engine memory manager's limit leaves. The system's figure is at most a second old: asking
// the system costs a call into the kernel, and every table opening asks.
int64_t GetFreeMemorySize();

// A figure that is costly to read, kept and read again once it is `max_age_ms` old by `clock`
// (or when the clock went back). Safe to share between threads.
class FreeMemoryCache {
 public:
  FreeMemoryCache(std::function<int64_t()> read, std::function<int64_t()> clock,
                  int64_t max_age_ms)
      : read_(std::move(read)), clock_(std::move(clock)), max_age_ms_(max_age_ms) {}
  int64_t Get();

 private:
  std::function<int64_t()> read_;
  std::function<int64_t()> clock_;
  const int64_t max_age_ms_;
  std::mutex mutex_;
  bool valid_ = false;
  int64_t value_ = 0;
  int64_t read_at_ = 0;
};

// Byte offset `index` x `size`, or `error_code` (the position message) when it does not fit 64
// bits.
int64_t CheckedOffset(int64_t index, int64_t size, int32_t error_code);

// Raise the engine's stream messages with their code.
[[noreturn]] void RaiseSeekError(int32_t code, int64_t target, Stream& stream);
[[noreturn]] void RaiseReadError(int32_t code, Stream& stream, int64_t count, int64_t done);
[[noreturn]] void RaiseWriteError(int32_t code, Stream& stream, int64_t count, int64_t done);

// Positioned transfers that move exactly `count` bytes or raise the code given.
void SeekExactly(Stream& stream, int64_t position, int32_t seek_code);
void ReadExactly(Stream& stream, void* buffer, int64_t count, int32_t read_code);
void WriteExactly(Stream& stream, const void* buffer, int64_t count, int32_t write_code);

}  // namespace vov
