#include "db/disk/lock_types.h"

namespace vov {
namespace {

// Row: held by another session; column: requested. Symmetric.
constexpr bool kCompatible[kLockTypeCount][kLockTypeCount] = {
    //  IS     S      SIRW   XIRW   RW     U      X
    {true, true, true, true, true, true, false},        // IS
    {true, true, true, true, false, true, false},       // S
    {true, true, true, false, true, true, false},       // SIRW
    {true, true, false, false, false, true, false},     // XIRW
    {true, false, true, false, false, true, false},     // RW
    {true, true, true, true, true, true, false},        // U
    {false, false, false, false, false, false, false},  // X
};

}  // namespace

bool LocksCompatible(LockType held, LockType requested) {
  return kCompatible[static_cast<int>(held)][static_cast<int>(requested)];
}

bool LockCovers(LockType stronger, LockType weaker) {
  for (int t = 0; t < kLockTypeCount; ++t) {
    auto other = static_cast<LockType>(t);
    if (LocksCompatible(other, stronger) && !LocksCompatible(other, weaker)) return false;
  }
  return true;
}

}  // namespace vov
