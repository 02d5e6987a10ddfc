/*
 * Owns each parameter through a unique_ptr, so pointers handed out by AddCreated and
 * GetParamByName stay valid while the list grows, until Clear. Name lookup is a linear scan that
 * returns the first case-insensitive match.
 */
#include "db/sql/sql_params.h"

#include <stdexcept>

#include "db/platform/collation.h"

namespace vov {

SQLParam* SQLParams::AddCreated() {
  param_list_.push_back(std::make_unique<SQLParam>());
  return param_list_.back().get();
}

SQLParam* SQLParams::GetParamByName(std::string_view name) const {
  for (const std::unique_ptr<SQLParam>& p : param_list_) {
    if (SameNameIgnoringCase(p->Name(), name)) return p.get();
  }
  return nullptr;
}

SQLParam& SQLParams::Item(int32_t index) const {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  return *param_list_[static_cast<size_t>(index)];
}

}  // namespace vov
