#pragma once
// The errors components raise for their own checks: the framework's database error, whose text
// names the component that complained.

#include <string>

#include "db/framework/database_error.h"

namespace vov {

// Raises framework::DatabaseError with "<component>: <text>", or the bare text when the
// component has no name.
[[noreturn]] inline void RaiseComponentError(const std::string& component,
                                             const std::string& text) {
  framework::RaiseDatabaseError(QString::fromStdString(text), QString::fromStdString(component));
}

}  // namespace vov
