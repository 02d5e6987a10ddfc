/*
 * Session-owned named objects live in one list of owned pointers, searched linearly. Objects with
 * an id are matched by id, and those with id -1 by their upper-cased name. Sequence values are
 * such objects keyed by the sequence's object id, so they share the list and the replacing and
 * removing rules of every other object.
 */
#include "db/sessions/base_session.h"

#include <algorithm>

#include "db/platform/collation.h"

namespace vov {

void BaseSession::SetObject(std::unique_ptr<SessionNamedObject> value) {
  if (!value) return;
  // An incoming id of -1 switches matching to names, and then it drops an object of the same name
  // whatever that object's id is.
  const bool by_name = value->ObjectID() == -1;
  const std::string upper = by_name ? UpperCaseUtf8(value->Name()) : std::string();
  auto same = [&](const std::unique_ptr<SessionNamedObject>& o) {
    return by_name ? UpperCaseUtf8(o->Name()) == upper : o->ObjectID() == value->ObjectID();
  };
  auto& list = session_named_object_list_;
  // remove_if drops every match, not only the first, so after the push at most one object of this
  // id (or this name, for id -1) is left.
  list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
  list.push_back(std::move(value));
}

SessionNamedObject* BaseSession::GetObjectByName(const std::string& object_name) const {
  const std::string upper = UpperCaseUtf8(object_name);
  for (const auto& o : session_named_object_list_)
    if (UpperCaseUtf8(o->Name()) == upper) return o.get();
  return nullptr;
}

SessionNamedObject* BaseSession::GetObjectByID(int32_t id) const {
  // Id -1 is legal here and returns the first object that was stored by name.
  for (const auto& o : session_named_object_list_)
    if (o->ObjectID() == id) return o.get();
  return nullptr;
}

void BaseSession::DeleteObject(int32_t id) {
  auto& list = session_named_object_list_;
  auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& o) { return o->ObjectID() == id; });
  // Only the first object with the id goes; several id -1 objects of different names can coexist,
  // and one call removes just one of them.
  if (it != list.end()) list.erase(it);
}

void BaseSession::SetSequenceValue(int32_t object_id, int64_t value) {
  SetObject(std::make_unique<SessionNamedObjectSequenceValue>(object_id, value));
}

// On false, *value is left untouched.
bool BaseSession::GetSequenceValue(int32_t object_id, int64_t* value) const {
  // An object of that id that is no sequence value (a caller's own) is not a value.
  auto* sequence = dynamic_cast<SessionNamedObjectSequenceValue*>(GetObjectByID(object_id));
  if (sequence == nullptr) return false;
  *value = sequence->Value();
  return true;
}

}  // namespace vov
