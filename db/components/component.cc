/*
 * Keeps each owner's list of components in step with their lifetimes: a component adds itself when
 * constructed and removes itself when destroyed, and a dying owner clears the owner pointer of
 * those still listed.
 */
#include "db/components/component.h"

#include <algorithm>

namespace vov {

Component::Component(ComponentOwner* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

Component::~Component() {
  if (owner_ == nullptr) return;
  auto& list = owner_->components_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

ComponentOwner::~ComponentOwner() {
  for (Component* component : components_) component->owner_ = nullptr;
}

void Component::SetName(const std::string& name) {
  if (name == name_) return;
  name_ = name;
  NameChanged();
}

}  // namespace vov
