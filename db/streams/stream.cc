/*
 * Implements the concrete streams behind the Stream interface. MemoryStream keeps bytes in a
 * growable block from the memory manager, and FileStream reads and writes a file at its own
 * tracked position. TemporaryStream writes to memory until a size limit, then moves its contents
 * into a temporary file. The base Stream builds checked whole-buffer reads and writes, and
 * block-by-block copies between any two streams, on the virtual Read, Write, Seek and Size.
 * Failures that must not pass raise Exception with a numeric code, while Read and Write report
 * short counts.
 */
#include "db/streams/stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "db/platform/exception.h"

namespace vov {
namespace {

constexpr const char* kSeekMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// Adds two stream offsets; an overflow is an invalid position, never a wrap-around.
int64_t CheckedAdd(int64_t a, int64_t b, int64_t position, int64_t size) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    throw Exception(10084, kSeekMessage, {a, position, size});
  }
  return r;
}

int64_t SeekBase(SeekOrigin origin, int64_t position, int64_t size, bool* known) {
  *known = true;
  switch (origin) {
    case SeekOrigin::Beginning:
      return 0;
    case SeekOrigin::Current:
      return position;
    case SeekOrigin::End:
      return size;
  }
  *known = false;
  return position;
}

}  // namespace

// ---- Stream ----

void Stream::DoProgress(double percent_done) {
  if (on_progress_) on_progress_(this, percent_done);
}

void Stream::ReadBuffer(void* buffer, int64_t count) {
  int64_t position = Position();
  int64_t got = Read(buffer, count);
  if (got != count) throw Exception(10148, kReadMessage, {position, Size(), count, got});
}

void Stream::WriteBuffer(const void* buffer, int64_t count) {
  int64_t position = Position();
  int64_t put = Write(buffer, count);
  if (put != count) throw Exception(10149, kWriteMessage, {position, Size(), count, put});
}

void Stream::SaveToStream(Stream& stream) {
  if (block_size_ <= 0) throw Exception(10418, "Stream block size = 0 is not allowed");
  // Both positions are restored only when the copy succeeds; an exception leaves them where it
  // happened.
  int64_t own_position = Position();
  int64_t target_position = stream.Position();
  SetPosition(0);
  DoProgress(0);
  std::vector<uint8_t> chunk(static_cast<size_t>(block_size_));
  int64_t size = Size();
  int64_t copied = 0;
  // Copies everything from offset 0 to the target's current position. Example: size 1000 with
  // block 256 reports 25.6, 51.2, 76.8 and 100 percent.
  while (copied < size) {
    int64_t n = std::min<int64_t>(block_size_, size - copied);
    int64_t before = Position();
    int64_t got = Read(chunk.data(), n);
    if (got != n) throw Exception(10146, kReadMessage, {before, size, n, got});
    int64_t put = stream.Write(chunk.data(), n);
    if (put != n) {
      throw Exception(10147, kWriteMessage, {stream.Position(), stream.Size(), n, put});
    }
    copied += n;
    DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
  }
  SetPosition(own_position);
  stream.SetPosition(target_position);
  DoProgress(100);
}

void Stream::LoadFromStream(Stream& stream) {
  LoadFromStreamWithPosition(stream, 0, stream.Size());
}

void Stream::LoadFromStreamWithPosition(Stream& stream, int64_t from_position,
                                        int64_t stream_size) {
  if (block_size_ <= 0) throw Exception(10419, "Stream block size = 0 is not allowed");
  int64_t source_position = stream.Position();
  int64_t source_size = stream.Size();
  // A negative length copies nothing. An end past the int64 range raises 10084 before anything is
  // truncated.
  int64_t end =
      CheckedAdd(from_position, std::max<int64_t>(stream_size, 0), from_position, source_size);
  stream.SetPosition(from_position);
  // Own contents are cleared first, so a failed copy leaves only the part already copied.
  SetSize(0);
  SetPosition(0);
  DoProgress(0);
  std::vector<uint8_t> chunk(static_cast<size_t>(block_size_));
  int64_t at = from_position;
  while (at < end) {
    int64_t n = std::min<int64_t>(block_size_, end - at);
    int64_t got = stream.Read(chunk.data(), n);
    // A source shorter than the requested end gives a short read and raises 10148.
    if (got != n) throw Exception(10148, kReadMessage, {at, source_size, n, got});
    int64_t put = Write(chunk.data(), n);
    if (put != n) throw Exception(10149, kWriteMessage, {Position(), Size(), n, put});
    at = stream.Position();
    // Progress is measured against the whole source, not the copied range: 100 bytes copied from
    // 500 of a 1000-byte source ends at 60 percent.
    DoProgress(source_size > 0 ? static_cast<double>(at) / static_cast<double>(source_size) * 100.0
                               : 100.0);
  }
  stream.SetPosition(source_position);
  // Afterwards this stream sits at its start, not after the copied bytes.
  SetPosition(0);
  DoProgress(100);
}

void Stream::LoadFromFile(const std::string& file_name) {
  FileStream file(file_name, kFileOpenRead | kFileShareDenyWrite, false);
  LoadFromStream(file);
}

void Stream::SaveToFile(const std::string& file_name) {
  // Create mode truncates an existing file.
  FileStream file(file_name, kFileModeCreate, false);
  SaveToStream(file);
}

// ---- MemoryStream ----

namespace {

MemoryBlock NewBlock(int64_t size) {
  // Oversized requests raise 30015 before the memory manager is asked.
  if (size > MemoryStream::kMaxMemorySize) {
    throw Exception(30015, "GetMem error: %s",
                    {Format("%d bytes is more than a memory stream can hold", {size})});
  }
  return MemoryBlock(static_cast<uint8_t*>(MemoryManager::Instance().GetMem(size)));
}

}  // namespace

MemoryStream::MemoryStream(int64_t default_allocated_size) {
  // Only capacity is reserved; the stream stays empty until written.
  if (default_allocated_size > 0) {
    buffer_ = NewBlock(default_allocated_size);
    capacity_ = default_allocated_size;
  }
}

MemoryStream::MemoryStream(const std::vector<uint8_t>& buffer) {
  if (!buffer.empty()) {
    buffer_ = NewBlock(static_cast<int64_t>(buffer.size()));
    std::memcpy(buffer_.get(), buffer.data(), buffer.size());
    capacity_ = buffer_size_ = static_cast<int64_t>(buffer.size());
  }
}

MemoryStream::MemoryStream(MemoryBlock block) : buffer_(std::move(block)) {
  // The whole block, as sized by the memory manager, counts as content.
  if (buffer_) capacity_ = buffer_size_ = MemoryManager::Instance().GetMemSize(buffer_.get());
}

void MemoryStream::Grow(int64_t new_size) {
  if (new_size > capacity_) {
    // The first allocation is exact; later ones double, so appends stay amortised.
    int64_t capacity = new_size;
    // Doubling is skipped when it would pass kMaxMemorySize. Example: capacity 100 and a write
    // ending at 110 allocates 220.
    if (buffer_ && new_size <= kMaxMemorySize / 2) capacity = new_size * 2;
    MemoryBlock fresh = NewBlock(capacity);
    if (buffer_size_ > 0)
      std::memcpy(fresh.get(), buffer_.get(), static_cast<size_t>(buffer_size_));
    buffer_ = std::move(fresh);
    capacity_ = capacity;
  }
  // Bytes between the old and new size are zeroed. This covers growing back after a shrink within
  // capacity, and a write that starts past the end after a seek.
  std::memset(buffer_.get() + buffer_size_, 0, static_cast<size_t>(new_size - buffer_size_));
  buffer_size_ = new_size;
}

void MemoryStream::SetSize(int64_t new_size) {
  // Zero or less frees the block and resets the position.
  if (new_size <= 0) {
    buffer_.reset();
    capacity_ = buffer_size_ = position_ = 0;
    return;
  }
  if (new_size > buffer_size_) {
    Grow(new_size);
  } else {
    // Shrinking keeps the capacity, so growing back needs no allocation.
    buffer_size_ = new_size;
  }
  if (position_ > buffer_size_) position_ = buffer_size_;
}

int64_t MemoryStream::Read(void* buffer, int64_t count) {
  // At or past the end a read returns 0; near the end it returns only the bytes left.
  if (count < 1 || position_ >= buffer_size_) return 0;
  int64_t n = std::min(count, buffer_size_ - position_);
  std::memcpy(buffer, buffer_.get() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t MemoryStream::Write(const void* buffer, int64_t count) {
  if (count < 1) return 0;
  int64_t end = CheckedAdd(position_, count, position_, buffer_size_);
  if (end > buffer_size_) Grow(end);
  std::memcpy(buffer_.get() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  bool known;
  int64_t base = SeekBase(origin, position_, buffer_size_, &known);
  if (!known) return position_;
  int64_t target = CheckedAdd(base, offset, position_, buffer_size_);
  // Positions past the end are allowed; the next write zero-fills the gap.
  if (target < 0) throw Exception(10084, kSeekMessage, {target, position_, buffer_size_});
  position_ = target;
  return position_;
}

std::vector<uint8_t> MemoryStream::TakeBuffer() {
  std::vector<uint8_t> out(buffer_.get(), buffer_.get() + buffer_size_);
  // The contents are copied out first; the block is then freed and the stream left empty.
  SetSize(0);
  return out;
}

// ---- FileStream ----

namespace {

FileShare ShareOf(uint16_t mode) {
  switch (mode & 0xF0) {
    case kFileShareDenyWrite:
      return FileShare::DenyWrite;
    case kFileShareDenyNone:
      return FileShare::DenyNone;
    default:
      // Compatibility, exclusive and deny-read: nobody else may open it.
      return FileShare::Exclusive;
  }
}

}  // namespace

FileStream::FileStream(const std::string& file_name, uint16_t mode, bool is_temporary)
    : file_name_(file_name), mode_(mode), is_temporary_(is_temporary) {
  // Create mode is matched exactly, not as a flag bit. An existing file is opened and cut to zero
  // length; a missing one is opened through the creating path.
  if (mode_ == kFileModeCreate) {
    bool ok = File::Exists(file_name_)
                  ? file_.Open(file_name_, FileAccess::ReadWrite, FileShare::Exclusive) &&
                        file_.SetSize(0)
                  : file_.Open(file_name_, FileAccess::ReadWrite, FileShare::Exclusive, true);
    if (!ok) {
      // The handle is closed before raising, so a half-opened file is not kept.
      file_.Close();
      throw Exception(10104, "Cannot create file. FileName = %s", {file_name_});
    }
    return;
  }
  // The low two bits choose read-only or read-write access.
  FileAccess access = (mode_ & 0x3) == kFileOpenRead ? FileAccess::Read : FileAccess::ReadWrite;
  FileShare share = ShareOf(mode_);
  // The platform takes exclusive use through a write lock, which a read-only handle cannot
  // hold; such a reader keeps writers out instead.
  if (access == FileAccess::Read && share == FileShare::Exclusive) share = FileShare::DenyWrite;
  if (!file_.Open(file_name_, access, share)) {
    throw Exception(10105, "Cannot open file. FileName = %s, Mode = %d",
                    {file_name_, static_cast<int64_t>(mode_)});
  }
}

FileStream::~FileStream() {
  file_.Close();
  if (is_temporary_) File::Delete(file_name_);
}

int64_t FileStream::Size() {
  int64_t size = 0;
  // A size that cannot be read is reported as 0.
  return file_.GetSize(&size) ? size : 0;
}

void FileStream::SetSize(int64_t new_size) {
  if (new_size < 0 || !file_.SetSize(new_size)) {
    throw Exception(10078, "Cannot set file size. FileName = %s, Size = %d, Error = %s",
                    {file_name_, new_size, SystemErrorText(file_.LastError())});
  }
  position_ = std::min(position_, new_size);
}

int64_t FileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  size_t done = 0;
  // A failed read returns 0 and leaves the position unchanged.
  if (!file_.Read(buffer, static_cast<size_t>(count), position_, &done)) return 0;
  position_ += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end;
  // An overflowing end or a failed write reports 0 and keeps the position; otherwise the whole
  // count is reported.
  if (__builtin_add_overflow(position_, count, &end)) return 0;
  if (!file_.Write(buffer, static_cast<size_t>(count), position_)) return 0;
  position_ = end;
  return count;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  bool known;
  // The file size is queried only for the End origin.
  int64_t size = origin == SeekOrigin::End ? Size() : 0;
  int64_t base = SeekBase(origin, position_, size, &known);
  if (!known) return position_;
  int64_t target = CheckedAdd(base, offset, position_, size);
  if (target < 0) throw Exception(10084, kSeekMessage, {target, position_, Size()});
  position_ = target;
  return position_;
}

// ---- TemporaryStream ----

TemporaryStream::TemporaryStream(bool disable_temp_files)
    : memory_stream_(std::make_unique<MemoryStream>()), disable_temp_files_(disable_temp_files) {}

TemporaryStream::~TemporaryStream() = default;

Stream& TemporaryStream::Current() {
  if (in_memory_) return *memory_stream_;
  return *file_stream_;
}

int64_t TemporaryStream::Size() { return Current().Size(); }
void TemporaryStream::SetSize(int64_t new_size) { Current().SetSize(new_size); }
int64_t TemporaryStream::Read(void* buffer, int64_t count) { return Current().Read(buffer, count); }
int64_t TemporaryStream::Seek(int64_t offset, SeekOrigin origin) {
  return Current().Seek(offset, origin);
}

int64_t TemporaryStream::Write(const void* buffer, int64_t count) {
  // The test is written as size > limit - count so the sum cannot overflow, and it compares the
  // size, not the position. Example: limit 1000, size 900 and count 200 give 900 > 800, so the
  // data moves to a file first.
  if (in_memory_ && !disable_temp_files_ && count > 0 &&
      memory_stream_->Size() > memory_limit_ - count) {
    MoveToFile();
  }
  return Current().Write(buffer, count);
}

void TemporaryStream::MoveToFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ZADXXXXXX").string();
  // mkstemp creates the file under a unique name in place of XXXXXX; it is then reopened through
  // FileStream.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw Exception(10104, "Cannot create file. FileName = %s", {pattern});
  ::close(fd);
  std::unique_ptr<FileStream> file;
  try {
    file = std::make_unique<FileStream>(pattern, kFileModeCreate, true);
  } catch (...) {
    ::unlink(pattern.c_str());
    throw;
  }
  // If this copy raises, the new FileStream is destroyed and deletes its temporary file, while the
  // memory stream and in_memory_ stay as they were.
  file->LoadFromStream(*memory_stream_);
  // LoadFromStream leaves the file at offset 0, so the memory stream's position is carried over
  // explicitly.
  file->SetPosition(memory_stream_->Position());
  file_name_ = pattern;
  file_stream_ = std::move(file);
  // Memory is released only once the file holds everything.
  memory_stream_.reset();
  in_memory_ = false;
}

}  // namespace vov
