#pragma once
// What forms and data modules hold: named components that know their owner, so that a session
// can reach the other components of its owner (automatic session names, shared databases).
// An owner only lists its components; whoever makes a component keeps it.

#include <string>
#include <vector>

namespace vov {

class ComponentOwner;

class Component {
 public:
  // `owner` may be null.
  explicit Component(ComponentOwner* owner);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // The component name that prefixes its error messages ("VOVDatabase1").
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  ComponentOwner* Owner() const { return owner_; }

 protected:
  // Told after the name changed.
  virtual void NameChanged() {}

 private:
  friend class ComponentOwner;

  ComponentOwner* owner_;
  std::string name_;
};

// A component that works in a session named by its SessionName (database components and
// datasets): a session that names itself automatically passes its name on to them.
class SessionUser {
 public:
  virtual ~SessionUser() = default;
  virtual const std::string& SessionName() const = 0;
  virtual void SetSessionName(const std::string& session_name) = 0;
};

class ComponentOwner {
 public:
  ComponentOwner() = default;
  // Components that outlive their owner are left without one.
  virtual ~ComponentOwner();
  ComponentOwner(const ComponentOwner&) = delete;
  ComponentOwner& operator=(const ComponentOwner&) = delete;

  // In the order they were made.
  const std::vector<Component*>& Components() const { return components_; }

 private:
  friend class Component;

  std::vector<Component*> components_;
};

}  // namespace vov
