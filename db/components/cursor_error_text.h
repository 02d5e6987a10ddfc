#pragma once
// The texts of the outcomes a cursor reports for insert, edit, post, cancel and delete.

#include <cstdint>
#include <string>

namespace vov {

// The fixed text of `code`; `supplied` for the post errors that carry their own; empty for a
// code without one.
std::string CursorErrorText(int32_t code, const std::string& supplied);

}  // namespace vov
