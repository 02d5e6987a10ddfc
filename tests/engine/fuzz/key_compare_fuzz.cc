// Two arbitrary texts as the values of a one-column index with an arbitrary short key limit:
// whatever the short keys decide, the full keys must agree with, and neither comparison may read
// beyond its key. Texts may be malformed, and the short keys are cut either on a character
// boundary or as a plain byte copy.

#include <cstdint>
#include <cstring>
#include <vector>

#include "db/engine/key_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool wide = data[0] & 1, ci = data[0] & 2, descending = data[0] & 4, byte_cut = data[0] & 8;
  const int32_t partial = (data[0] & 16) ? data[3] % 40 : -1;
  const int32_t max_indexed = 1 + data[1] % 48;
  const size_t split = 4 + (size - 4) * data[2] / 256;
  const int32_t memory_size = 64;  // a String(31) or WideString(31) slot
  const size_t room = static_cast<size_t>(memory_size) - (wide ? 2 : 1);

  vov::KeyPart part;
  part.data_type = wide ? vov::BaseFieldType::WideVarchar : vov::BaseFieldType::Varchar;
  part.case_insensitive = ci;
  part.descending = descending;
  part.full_size = memory_size + 1;
  if (max_indexed < memory_size) {
    part.added_size = 2;
    part.short_size = max_indexed + 3;
  } else {
    part.short_size = memory_size + 1;
  }
  auto slot = [&](const uint8_t* p, size_t n) {
    std::vector<uint8_t> s(static_cast<size_t>(memory_size), 0);
    n = n < room ? n : room;
    if (wide) n &= ~size_t{1};
    std::memcpy(s.data(), p, n);
    // Stored slots are zero after the text's terminator.
    size_t end = 0;
    while (end < n && (wide ? (s[end] | s[end + 1]) != 0 : s[end] != 0)) end += wide ? 2 : 1;
    std::memset(s.data() + end, 0, s.size() - end);
    return s;
  };
  const std::vector<uint8_t> v1 = slot(data + 4, split - 4), v2 = slot(data + split, size - split);
  std::vector<uint8_t> s1(static_cast<size_t>(part.short_size)), s2(s1.size());
  std::vector<uint8_t> f1(static_cast<size_t>(part.full_size)), f2(f1.size());
  vov::StoreShortKeyPart(part, v1.data(), false, s1.data());
  vov::StoreShortKeyPart(part, v2.data(), false, s2.data());
  if (byte_cut) {
    std::memcpy(s1.data() + 1, v1.data(), static_cast<size_t>(part.KeptSize()));
    std::memcpy(s2.data() + 1, v2.data(), static_cast<size_t>(part.KeptSize()));
  }
  vov::StoreFullKeyPart(part, v1.data(), false, f1.data());
  vov::StoreFullKeyPart(part, v2.data(), false, f2.data());
  const std::span<const vov::KeyPart> parts(&part, 1);
  const vov::KeyOrder order = vov::CompareShortKeyParts(s1.data(), s2.data(), parts, &partial);
  const int full = vov::CompareFullKeyParts(f1.data(), f2.data(), parts, &partial);
  if (order != vov::KeyOrder::Undecided && static_cast<int>(order) != full) __builtin_trap();
  if (vov::CompareFullKeyParts(f2.data(), f1.data(), parts, &partial) != -full) __builtin_trap();
  return 0;
}
