#pragma once
// The named parameters of a query's SQL text (":name"), with the values a program binds, and
// the scan that finds them in the text.

#include <QVariant>
#include <string>
#include <vector>

#include "db/framework/field_kind.h"

namespace vov {

class Variant;

struct QueryParam {
  std::string name;
  framework::FieldKind data_type = framework::FieldKind::Unknown;  // Unknown: from the value
  QVariant value;      // invalid or null: no value
  bool bound = false;  // the program gave a value (a master dataset then leaves it alone)

  bool IsNull() const { return !value.isValid() || value.isNull(); }
  void SetValue(const QVariant& new_value) {
    value = new_value;
    bound = true;
  }
  void Clear() {
    value = QVariant();
    bound = false;
  }
};

class QueryParams {
 public:
  int Count() const { return static_cast<int>(params_.size()); }
  QueryParam& Item(int index) { return params_.at(static_cast<size_t>(index)); }
  const QueryParam& Item(int index) const { return params_.at(static_cast<size_t>(index)); }
  // By name, ignoring case; null when there is none.
  QueryParam* FindParam(const std::string& name);
  // The first with a name; a second use of a name in the text is the same parameter.
  void Add(const std::string& name);
  void Clear() { params_.clear(); }

 private:
  std::vector<QueryParam> params_;
};

// The names of the ":name" parameters of an SQL text in order of first use, as the lexer will
// read them: not inside quoted text, bracketed or backtick names, or comments, and only where a
// token starts (":name", ":'name'", ":\"name\"", ":[name]").
std::vector<std::string> ScanParamNames(const std::string& sql);

// The engine value a parameter hands the SQL processor: a null of its type when it has a type,
// then its value when it has one; a parameter with neither is left untyped and null.
Variant EngineValueOfParam(const QueryParam& param);

}  // namespace vov
