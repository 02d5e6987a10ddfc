#pragma once
// Checked reads and writes of the metadata stream. Every short transfer raises the message of
// the stream with the code of the item being read or written, so a corrupt stream names the item
// that failed; counts and sizes are checked against the bytes that remain before anything is
// allocated for them.

#include <cstdint>
#include <string>

#include "db/streams/stream.h"

namespace vov {

class MetaReader {
 public:
  // The stream must outlive the reader.
  explicit MetaReader(Stream& stream) : stream_(stream) {}

  void Bytes(void* buffer, int64_t count, int32_t code);
  uint8_t U8(int32_t code);
  int32_t I32(int32_t code);
  int64_t I64(int32_t code);
  // A byte that must be 0 or 1; anything else is damage, raised as a short read with `code`.
  bool Flag(int32_t code);
  // A 32-bit value that must lie in [min, max]; anything else is raised as a short read.
  int32_t I32InRange(int32_t min, int32_t max, int32_t code);
  // A length byte and that many characters.
  std::string ShortString(int32_t code);
  int64_t Remaining();
  // Raises `code` as a short read when fewer than `count` bytes remain.
  void Require(int64_t count, int32_t code);

 private:
  [[noreturn]] void ShortRead(int64_t block_size, int64_t bytes_read, int32_t code);

  Stream& stream_;
};

class MetaWriter {
 public:
  explicit MetaWriter(Stream& stream) : stream_(stream) {}

  void Bytes(const void* buffer, int64_t count, int32_t code);
  void U8(uint8_t value, int32_t code);
  void I32(int32_t value, int32_t code);
  void I64(int64_t value, int32_t code);
  // The length byte and at most 255 characters (longer names are cut on a character boundary).
  void ShortString(const std::string& value, int32_t code);

 private:
  Stream& stream_;
};

// The stored form of a name: at most 255 bytes, never splitting a character.
std::string ShortStringOf(const std::string& value);

}  // namespace vov
