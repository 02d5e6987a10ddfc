#pragma once
// The data-access layer's own error, raised for wrong use of datasets and fields.

#include <QString>
#include <stdexcept>

namespace vov::framework {

class DatabaseError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// Raises DatabaseError with `text`, prefixed by "<component>: " when the component has a name,
// so a message in an error box says which table or field complained.
[[noreturn]] inline void RaiseDatabaseError(const QString& text, const QString& component = {}) {
  const QString message = component.isEmpty() ? text : component + ": " + text;
  throw DatabaseError(message.toStdString());
}

}  // namespace vov::framework
