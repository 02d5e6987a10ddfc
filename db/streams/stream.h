#pragma once
// The engine's own stream family: one abstract base with block-wise copying between streams,
// and the memory, file and temporary streams that BLOB values, temporary data and internal
// files travel through. Sizes and positions are 64-bit everywhere.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/platform/file.h"
#include "db/platform/memory_manager.h"

namespace vov {

enum class SeekOrigin : uint16_t { Beginning = 0, Current = 1, End = 2 };

// File-open modes of FileStream (access in the low nibble, sharing in the next one).
inline constexpr uint16_t kFileModeCreate = 0xFF00;
inline constexpr uint16_t kFileOpenRead = 0x0000;
inline constexpr uint16_t kFileOpenWrite = 0x0001;
inline constexpr uint16_t kFileOpenReadWrite = 0x0002;
inline constexpr uint16_t kFileShareExclusive = 0x0010;
inline constexpr uint16_t kFileShareDenyWrite = 0x0020;
inline constexpr uint16_t kFileShareDenyRead = 0x0030;
inline constexpr uint16_t kFileShareDenyNone = 0x0040;

class Stream {
 public:
  // Progress of a copy in percent; it cannot be cancelled.
  using ProgressEvent = std::function<void(Stream* sender, double percent_done)>;

  static constexpr int32_t kDefaultBlockSize = 102400;

  Stream() = default;
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t new_size) = 0;
  // Both return the number of bytes moved; 0 when nothing could be moved.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::Beginning); }

  // Read or write exactly `count` bytes; a short transfer raises 10148 / 10149 with the
  // position, size, requested and moved counts.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies this stream's whole content to `stream` at that stream's current position.
  void SaveToStream(Stream& stream);
  void LoadFromStream(Stream& stream);
  // Replaces this stream's content with `stream_size` bytes of `stream` from `from_position`.
  void LoadFromStreamWithPosition(Stream& stream, int64_t from_position, int64_t stream_size);
  void LoadFromFile(const std::string& file_name);
  void SaveToFile(const std::string& file_name);

  int32_t BlockSize() const { return block_size_; }
  void SetBlockSize(int32_t block_size) { block_size_ = block_size; }
  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  void SetOnProgress(ProgressEvent on_progress) { on_progress_ = std::move(on_progress); }

 protected:
  void DoProgress(double percent_done);

  int32_t block_size_ = kDefaultBlockSize;  // Chunk size of copies
  ProgressEvent on_progress_;
  bool modified_ = false;  // Set by the owner when the content changed
};

// Bytes in memory, in one block of the engine memory manager (so its limit applies).
// Positions are never negative and no transfer leaves the buffer; bytes between the old end
// and a later write or a larger size read as zeros.
class MemoryStream : public Stream {
 public:
  // The largest block the memory manager can describe; a larger size is refused (30015)
  // before any allocation is tried.
  static constexpr int64_t kMaxMemorySize =
      int64_t{0xFFFFFFFF} - MemoryManager::kHeaderSize - MemoryManager::kTrailerSize;

  MemoryStream() = default;
  // Starts empty with `default_allocated_size` bytes of capacity.
  explicit MemoryStream(int64_t default_allocated_size);
  // Copies the bytes: size and capacity are the vector's size.
  explicit MemoryStream(const std::vector<uint8_t>& buffer);
  // Takes the block over: size and capacity are its size as the memory manager reports it.
  explicit MemoryStream(MemoryBlock block);

  int64_t Size() override { return buffer_size_; }
  void SetSize(int64_t new_size) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  // The first Size() bytes are the content; valid until the next size change.
  uint8_t* Memory() { return buffer_.get(); }
  const uint8_t* Memory() const { return buffer_.get(); }
  int64_t AllocatedSize() const { return capacity_; }
  // A copy of the content (exactly Size() bytes); the stream is left empty.
  std::vector<uint8_t> TakeBuffer();

 private:
  // Makes room for `new_size` bytes and clears [buffer_size_, new_size).
  void Grow(int64_t new_size);

  MemoryBlock buffer_;
  int64_t capacity_ = 0;
  int64_t buffer_size_ = 0;  // Logical size
  int64_t position_ = 0;
};

// An operating-system file with the platform's share modes. kFileModeCreate creates or
// replaces it for exclusive read-write use; other modes open an existing file (access in the
// low bits, sharing in 0x10..0x40). A temporary file is removed when the stream is destroyed.
class FileStream : public Stream {
 public:
  FileStream(const std::string& file_name, uint16_t mode, bool is_temporary);
  ~FileStream() override;

  int64_t Size() override;
  void SetSize(int64_t new_size) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  const std::string& FileName() const { return file_name_; }
  int Handle() const { return file_.Handle(); }

 private:
  File file_;
  std::string file_name_;
  int64_t position_ = 0;
  uint16_t mode_;
  bool is_temporary_;
};

// Stays in memory up to MemoryLimit() bytes, then moves to a temporary file whose name
// begins with "ZAD" and which is deleted when the stream is destroyed.
class TemporaryStream : public Stream {
 public:
  static constexpr int64_t kMemoryLimit = 1048576;

  explicit TemporaryStream(bool disable_temp_files = false);
  ~TemporaryStream() override;

  int64_t Size() override;
  void SetSize(int64_t new_size) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  bool InMemory() const { return in_memory_; }
  const std::string& FileName() const { return file_name_; }
  int64_t MemoryLimit() const { return memory_limit_; }
  void SetMemoryLimit(int64_t memory_limit) { memory_limit_ = memory_limit; }

 private:
  Stream& Current();
  void MoveToFile();

  int64_t memory_limit_ = kMemoryLimit;
  std::unique_ptr<MemoryStream> memory_stream_;  // While in memory
  std::unique_ptr<FileStream> file_stream_;      // Once spilled
  std::string file_name_;
  bool in_memory_ = true;
  bool disable_temp_files_;
};

}  // namespace vov
