/*
 * Builds SQL expression trees tersely for tests. Each constant helper sets a Variant through its
 * typed setter and wraps it in a ConstNode. Make, Op and Cmp create operator nodes, and With
 * attaches children to them in argument order. Eval moves a finished tree into an Expression,
 * evaluates it and renders the result through Show. Ownership passes by unique pointer throughout,
 * so a node, once handed to a parent or to Eval, cannot be used again.
 */
#pragma once
// Short builders for expression trees in tests, and a readable form of a value.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/date_time.h"
#include "db/sql/expr_nodes.h"
#include "db/sql/expression.h"

namespace vov::testing {

inline ExprNodePtr Int(int32_t v) {
  Variant x;
  x.SetAsInteger(v);
  return std::make_unique<ConstNode>(std::move(x));
}
inline ExprNodePtr Big(int64_t v) {
  Variant x;
  x.SetAsInt64(v);
  return std::make_unique<ConstNode>(std::move(x));
}
inline ExprNodePtr Dbl(double v) {
  Variant x;
  x.SetAsDouble(v);
  return std::make_unique<ConstNode>(std::move(x));
}
inline ExprNodePtr Str(const std::string& v) {
  Variant x(BaseFieldType::Varchar);
  // Text is set only when non-empty, so an empty argument leaves the Variant exactly as
  // constructed, with only its type given.
  if (!v.empty()) x.SetAsAnsiString(v);
  return std::make_unique<ConstNode>(std::move(x));
}
inline ExprNodePtr Wide(const std::u16string& v) {
  Variant x(BaseFieldType::WideVarchar);
  if (!v.empty()) x.SetAsWideString(v);
  return std::make_unique<ConstNode>(std::move(x));
}
inline ExprNodePtr Bool(bool v) {
  Variant x;
  x.SetAsBoolean(v);
  return std::make_unique<ConstNode>(std::move(x));
}
inline ExprNodePtr Null(BaseFieldType t = BaseFieldType::SignedInt32) {
  // The Variant is built from the type alone and never given a value; SignedInt32 is used when no
  // type is passed.
  return std::make_unique<ConstNode>(Variant(t));
}
inline ExprNodePtr Date(int32_t y, int32_t m, int32_t d) {
  int32_t day = 0;
  EncodeDate(y, m, d, &day);
  Variant x;
  x.SetAsVOVDate(day);
  return std::make_unique<ConstNode>(std::move(x));
}
inline ExprNodePtr Stamp(int32_t y, int32_t m, int32_t d, int32_t h, int32_t n, int32_t s) {
  DateTime dt;
  EncodeDate(y, m, d, &dt.date);
  EncodeTime(h, n, s, 0, &dt.time);
  Variant x;
  x.SetAsVOVDateTime(dt);
  return std::make_unique<ConstNode>(std::move(x));
}

// A node of class N made from `args`, with the children in order.
template <class N, class... Args>
ExprNodePtr Make(Args&&... args) {
  return std::make_unique<N>(std::forward<Args>(args)...);
}
inline ExprNodePtr With(ExprNodePtr node, std::vector<ExprNodePtr> children) {
  // Children are moved in vector order, so the first argument becomes the first child.
  for (auto& c : children) node->AddChild(std::move(c));
  return node;
}
template <class... C>
std::vector<ExprNodePtr> Kids(C... c) {
  std::vector<ExprNodePtr> v;
  (v.push_back(std::move(c)), ...);
  return v;
}
template <class N, class... C>
ExprNodePtr Op(DataOperator op, C... c) {
  return With(std::make_unique<N>(op), Kids(std::move(c)...));
}
template <class... C>
ExprNodePtr Cmp(DataOperator op, C... c) {
  return With(std::make_unique<ComparisonNode>(op, true), Kids(std::move(c)...));
}

// "TYPE:text", "TYPE:NULL".
inline std::string Show(const Variant& v) {
  // Null is tested first, so a null value shows as "TYPE:NULL" and AsAnsiString is never called on
  // it.
  std::string text = v.IsNull() ? "NULL" : v.AsAnsiString();
  return BaseFieldTypeName(v.DataType()) + ":" + text;
}

inline std::string Eval(ExprNodePtr root) {
  Expression e(std::move(root));
  return Show(e.GetValue(true));
}

}  // namespace vov::testing
