#pragma once
// The kinds of table lock and which of them may be held by two sessions at once.

#include <cstdint>

namespace vov {

// Stored as rows of a table's lock file: the ordinals are positions in the file.
enum class LockType : uint8_t {
  IS = 0,    // intent to read
  S = 1,     // read the whole table
  SIRW = 2,  // a record is being edited; others may still write
  XIRW = 3,  // the table has changes in a transaction
  RW = 4,    // the table is being committed
  U = 5,     // a record lock; its row also carries the locked record's identifier
  X = 6,     // the whole table alone: kept as the table's guard, no byte of its own
};
inline constexpr int kLockTypeCount = 7;
// Rows of a lock file that carry one byte per session: every type but X.
inline constexpr int kLockFileByteRows = 6;

// Whether a lock of type `held` by one session lets another session take `requested`.
bool LocksCompatible(LockType held, LockType requested);

// Whether holding `stronger` already gives everything `weaker` would: every type compatible with
// `stronger` is compatible with `weaker`.
bool LockCovers(LockType stronger, LockType weaker);

}  // namespace vov
