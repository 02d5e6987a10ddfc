#pragma once
// Objects a session keeps by name or number for its own use, such as the last value it took
// from each auto-increment sequence.

#include <cstdint>
#include <string>

#include "db/platform/text_utf8.h"

namespace vov {

class SessionNamedObject {
 public:
  static constexpr size_t kMaxNameLength = 255;

  // An object found by name; its id is -1. Longer names are cut to kMaxNameLength bytes, never
  // inside a character.
  explicit SessionNamedObject(std::string name)
      : object_id_(-1), name_(name.substr(0, Utf8CutLength(name, kMaxNameLength))) {}
  // An object found by number; its name is empty.
  explicit SessionNamedObject(int32_t object_id) : object_id_(object_id) {}
  virtual ~SessionNamedObject() = default;

  int32_t ObjectID() const { return object_id_; }
  const std::string& Name() const { return name_; }

 private:
  int32_t object_id_;
  std::string name_;
};

// The last value a session generated or inserted for one auto-increment field (its field
// definition's object id).
class SessionNamedObjectSequenceValue : public SessionNamedObject {
 public:
  SessionNamedObjectSequenceValue(int32_t object_id, int64_t value)
      : SessionNamedObject(object_id), value_(value) {}

  int64_t Value() const { return value_; }
  void SetValue(int64_t value) { value_ = value; }

 private:
  int64_t value_;
};

}  // namespace vov
