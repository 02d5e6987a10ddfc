#include "db/disk/db_header.h"

#include <algorithm>
#include <cstring>

#include "db/disk/byte_io.h"
#include "db/disk/disk_constants.h"

namespace vov {

DBHeader::DBHeader() { std::memcpy(signature.data(), kDatabaseSignature, signature.size()); }

void DBHeader::Encode(uint8_t* out) const {
  std::memset(out, 0, kSize);
  std::memcpy(out, signature.data(), 16);
  le::PutI16(out + 16, header_size);
  le::PutDouble(out + 18, version);
  le::PutU16(out + 26, page_size);
  le::PutU16(out + 28, page_count_in_extent);
  le::PutI32(out + 30, total_page_count);
  le::PutI32(out + 34, last_used_page_no);
  le::PutI32(out + 38, state);
  out[42] = write_changes_state;
  out[43] = encrypted ? 0xFF : 0x00;
}

void DBHeader::Decode(const uint8_t* in) {
  std::memcpy(signature.data(), in, 16);
  header_size = le::GetI16(in + 16);
  version = le::GetDouble(in + 18);
  page_size = le::GetU16(in + 26);
  page_count_in_extent = le::GetU16(in + 28);
  total_page_count = le::GetI32(in + 30);
  last_used_page_no = le::GetI32(in + 34);
  state = le::GetI32(in + 38);
  write_changes_state = in[42];
  encrypted = in[43] != 0;
}

void CryptoHeader::Encode(uint8_t* out) const {
  std::memset(out, 0, kSize);
  le::PutI16(out, crypto_header_size);
  out[2] = crypto_algorithm;
  out[3] = crypto_mode;
  std::copy(control_block.begin(), control_block.end(), out + 4);
  le::PutU32(out + 260, control_block_crc);
}

void CryptoHeader::Decode(const uint8_t* in) {
  crypto_header_size = le::GetI16(in);
  crypto_algorithm = in[2];
  crypto_mode = in[3];
  std::copy(in + 4, in + 260, control_block.begin());
  control_block_crc = le::GetU32(in + 260);
}

void LockedBytes::Encode(uint8_t* out) const {
  std::memset(out, 0, kSize);
  le::PutI16(out, locked_byte_size);
}

void LockedBytes::Decode(const uint8_t* in) { locked_byte_size = le::GetI16(in); }

}  // namespace vov
