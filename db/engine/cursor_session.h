#pragma once
// What a cursor needs of the engine session it works in: its number, whether a transaction is
// open, and the session's sequence values (auto-increment fields).

#include <cstdint>

#include "db/engine/field_manager.h"

namespace vov {

class CursorSession : public SequenceSession {
 public:
  virtual int32_t SessionID() const = 0;
  virtual bool InTransaction() const = 0;
  // Forgets the last sequence value handed out for the object (its table is being deleted).
  virtual void RemoveSequenceValue(int32_t object_id) = 0;
};

}  // namespace vov
