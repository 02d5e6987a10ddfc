#pragma once
// The values a caller supplies for the parameters of an SQL text: by name (":name",
// ":'name'") or by position ("?"). The query component clears and refills the list before every
// execution; the lexer copies each value into the token that names it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/variant.h"

namespace vov {

class SQLParam : public Variant {
 public:
  SQLParam() : Variant(BaseFieldType::Unknown) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;  // UTF-8
};

class SQLParams {
 public:
  SQLParams() = default;
  SQLParams(const SQLParams&) = delete;
  SQLParams& operator=(const SQLParams&) = delete;

  // A new untyped, null parameter at the end of the list; it lives until Clear.
  SQLParam* AddCreated();
  void Clear() { param_list_.clear(); }
  // The first parameter whose name equals `name` ignoring case, or null.
  SQLParam* GetParamByName(std::string_view name) const;
  int32_t Count() const { return static_cast<int32_t>(param_list_.size()); }
  // 0-based; out of range raises std::out_of_range "List index out of bounds (%d)".
  SQLParam& Item(int32_t index) const;

 private:
  std::vector<std::unique_ptr<SQLParam>> param_list_;  // in order of AddCreated
};

}  // namespace vov
