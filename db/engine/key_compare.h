#pragma once
// Index keys as stored in B-tree pages: one part per index column, each a null flag byte and the
// column's value. A short key keeps only the first bytes of a long value, so two short parts can
// leave their order open; the comparison then says so instead of guessing, and the caller
// compares the full keys.

#include <cstdint>
#include <span>

#include "db/engine/field_types.h"

namespace vov {

struct KeyPart {
  int32_t offset_in_short_key = 0;
  int32_t offset_in_full_key = 0;
  int32_t offset_in_record = 0;
  int32_t field_no = 0;
  int32_t short_size = 0;  // flag byte, kept bytes and added zero bytes
  int32_t full_size = 0;   // flag byte and the whole value
  int32_t added_size = 0;  // 0, or 2 when the short part keeps only a prefix of the value
  BaseFieldType data_type = BaseFieldType::Unknown;
  bool descending = false;
  bool case_insensitive = false;

  bool Truncated() const { return added_size != 0; }
  // Bytes of the value the short key keeps.
  int32_t KeptSize() const { return short_size - added_size - 1; }
};

// Lower and Greater include the part's direction. Undecided: the kept prefixes agree as far as
// one of them goes, and the values may differ beyond it.
enum class KeyOrder : int8_t { Lower = -1, Equal = 0, Greater = 1, Undecided = 2 };

// The first parts.size() parts of two short keys, in order. compare_lengths, when given, holds
// one entry per part: how many characters of a text take part (a partial key), -1 for the whole
// value. Makes no heap allocation.
KeyOrder CompareShortKeyParts(const uint8_t* key1, const uint8_t* key2,
                              std::span<const KeyPart> parts,
                              const int32_t* compare_lengths = nullptr);

// The same over full keys: always decided. Returns -1, 0 or +1.
int CompareFullKeyParts(const uint8_t* key1, const uint8_t* key2, std::span<const KeyPart> parts,
                        const int32_t* compare_lengths = nullptr);

// Writes one part of a short key from the field's value (its memory data form): the flag byte,
// the kept bytes (a text is cut on a character boundary) and zeros up to short_size.
void StoreShortKeyPart(const KeyPart& part, const uint8_t* value, bool is_null, uint8_t* key);
// Writes one part of a full key: the flag byte and the whole value (full_size - 1 bytes).
void StoreFullKeyPart(const KeyPart& part, const uint8_t* value, bool is_null, uint8_t* key);

}  // namespace vov
