/*
 * Moves single bytes, little-endian integers and length-prefixed strings between a borrowed Stream
 * and callers. Every typed read or write goes through Bytes, so one check turns any short transfer
 * into an Exception carrying the caller's code, the stream position and size, and the requested
 * and moved counts. Bad values that are not short transfers are raised through the same message by
 * asking Require for -1 bytes.
 */
#include "db/engine/meta_io.h"

#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace vov {

void MetaReader::ShortRead(int64_t block_size, int64_t bytes_read, int32_t code) {
  int64_t position = stream_.Position();
  int64_t size = stream_.Size();
  throw Exception(code,
                  "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                  "Bytes Read = %d",
                  {position, size, block_size, bytes_read});
}

int64_t MetaReader::Remaining() {
  // Clamped at zero so Require and callers that divide by it never get a negative count.
  int64_t rest = stream_.Size() - stream_.Position();
  return rest < 0 ? 0 : rest;
}

void MetaReader::Require(int64_t count, int32_t code) {
  // A negative count always fails, which is how Flag, I32InRange and list counts report bad
  // values; the message then shows block size -1 and 0 bytes read.
  if (count < 0 || count > Remaining()) ShortRead(count, 0, code);
}

void MetaReader::Bytes(void* buffer, int64_t count, int32_t code) {
  // Zero or negative counts move nothing and never throw, so an empty short string reads only its
  // length byte.
  if (count <= 0) return;
  int64_t n = stream_.Read(buffer, count);
  if (n != count) ShortRead(count, n, code);
}

uint8_t MetaReader::U8(int32_t code) {
  uint8_t b;
  Bytes(&b, 1, code);
  return b;
}

int32_t MetaReader::I32(int32_t code) {
  uint8_t b[4];
  Bytes(b, 4, code);
  return LoadLE<int32_t>(b);
}

int64_t MetaReader::I64(int32_t code) {
  uint8_t b[8];
  Bytes(b, 8, code);
  return LoadLE<int64_t>(b);
}

bool MetaReader::Flag(int32_t code) {
  const uint8_t b = U8(code);
  if (b > 1) Require(-1, code);
  return b != 0;
}

int32_t MetaReader::I32InRange(int32_t min, int32_t max, int32_t code) {
  const int32_t v = I32(code);
  if (v < min || v > max) Require(-1, code);
  return v;
}

std::string MetaReader::ShortString(int32_t code) {
  uint8_t length = U8(code);
  // The length byte bounds this allocation to 255 bytes, so no Require check is needed first.
  std::string s(length, '\0');
  Bytes(s.data(), length, code);
  return s;
}

void MetaWriter::Bytes(const void* buffer, int64_t count, int32_t code) {
  if (count <= 0) return;
  int64_t n = stream_.Write(buffer, count);
  if (n != count) {
    int64_t position = stream_.Position();
    int64_t size = stream_.Size();
    throw Exception(code,
                    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, "
                    "Bytes Write = %d",
                    {position, size, count, n});
  }
}

void MetaWriter::U8(uint8_t value, int32_t code) { Bytes(&value, 1, code); }

void MetaWriter::I32(int32_t value, int32_t code) {
  uint8_t b[4];
  StoreLE<int32_t>(b, value);
  Bytes(b, 4, code);
}

void MetaWriter::I64(int64_t value, int32_t code) {
  uint8_t b[8];
  StoreLE<int64_t>(b, value);
  Bytes(b, 8, code);
}

std::string ShortStringOf(const std::string& value) {
  // Cut to the byte length Utf8CutLength allows within 255, so the length byte written by
  // ShortString cannot wrap.
  return value.substr(0, Utf8CutLength(value, 255));
}

void MetaWriter::ShortString(const std::string& value, int32_t code) {
  std::string s = ShortStringOf(value);
  U8(static_cast<uint8_t>(s.size()), code);
  Bytes(s.data(), static_cast<int64_t>(s.size()), code);
}

}  // namespace vov
