/*
 * Splits conditions into AND terms and redistributes them over an operator tree. TakeTerms empties
 * an Expression into its top-level conjuncts, and Conjunction rebuilds one node from those left
 * over. Each public function writes the remainder back into the caller's Expression, so callers
 * detect unplaced terms with IsEmpty. Place visits children before their parent, so each term
 * lands on the deepest operator whose columns resolve it.
 */
#include "db/query/sql_select_conditions.h"

#include "db/sql/ao_group_by.h"
#include "db/sql/expr_nodes.h"

namespace vov {
namespace {

std::vector<ExprNodePtr> TakeTerms(Expression& condition) {
  std::vector<ExprNodePtr> terms;
  if (condition.IsEmpty()) return terms;
  condition.MoveAndNodesToRoot();
  ExprNodePtr root = condition.ReleaseRoot();
  // A root AND gives up its children as the terms; any other root is a single term.
  if (root->Operator() == DataOperator::AND) return root->ReleaseChildren();
  terms.push_back(std::move(root));
  return terms;
}

ExprNodePtr Conjunction(std::vector<ExprNodePtr> terms) {
  if (terms.empty()) return nullptr;
  if (terms.size() == 1) return std::move(terms.front());
  auto node = std::make_unique<BooleanNode>(DataOperator::AND);
  for (ExprNodePtr& t : terms) node->AddChild(std::move(t));
  return node;
}

bool HasSubquery(const ExprNode& node) {
  if (dynamic_cast<const SubqueryNode*>(&node)) return true;
  for (const auto& child : node.Children())
    if (HasSubquery(*child)) return true;
  return false;
}

// A column resolves against this operator, or against the outer query for a correlated reference,
// and every child of a compound term must resolve.
bool Resolvable(const ExprNode& node, const AO& ao, const AO* parent) {
  if (auto* field = dynamic_cast<const FieldNode*>(&node)) {
    return ao.FindColumn(field->TableName(), field->FieldName()) >= 0 ||
           (parent && parent->FindColumn(field->TableName(), field->FieldName()) >= 0);
  }
  // Aggregates are computed by a grouping, over its input's columns.
  if (node.IsAggregated() && !dynamic_cast<const AOGroupBy*>(&ao)) return false;
  for (const auto& child : node.Children())
    if (!Resolvable(*child, ao, parent)) return false;
  return true;
}

bool OuterJoin(const AO& ao) {
  auto* join = dynamic_cast<const AOJoin*>(&ao);
  return join && join->Type() != JoinType::Inner && join->Type() != JoinType::Cross;
}

void Place(AO& ao, Expression& condition, AO* parent, bool top) {
  if (condition.IsEmpty()) return;
  // Terms are not pushed below an outer join, because filtering an input there differs from
  // filtering the join's result.
  if (!OuterJoin(ao)) {
    if (ao.LeftChild()) Place(*ao.LeftChild(), condition, parent, false);
    if (ao.RightChild()) Place(*ao.RightChild(), condition, parent, false);
  }
  if (condition.IsEmpty()) return;
  std::vector<ExprNodePtr> keep, take;
  for (ExprNodePtr& term : TakeTerms(condition)) {
    // top is true only for the operator the public call named, so subquery terms can settle only
    // there.
    const bool fits = (top || !HasSubquery(*term)) && Resolvable(*term, ao, parent);
    (fits ? take : keep).push_back(std::move(term));
  }
  condition.SetRoot(Conjunction(std::move(keep)));
  if (!take.empty()) {
    auto filter = std::make_unique<Expression>(Conjunction(std::move(take)));
    filter->SetCaseInsensitive(condition.CaseInsensitive());
    ao.SetFilter(std::move(filter));
  }
}

bool Replace(ExprNodePtr& node, const std::function<bool(const std::string&)>& known,
             const std::function<ExprNodePtr(const std::string&)>& alias_of) {
  if (auto* field = dynamic_cast<FieldNode*>(node.get())) {
    if (!field->TableName().empty() || known(field->FieldName())) return false;
    ExprNodePtr replacement = alias_of(field->FieldName());
    if (!replacement) return false;
    node = std::move(replacement);
    return true;
  }
  // Children are taken out and put back in order so that any one of them can be swapped for its
  // replacement.
  if (node->ChildCount() == 0) return false;
  bool changed = false;
  std::vector<ExprNodePtr> children = node->ReleaseChildren();
  // Replace is called before "|| changed", so every child is visited even after one has changed.
  for (ExprNodePtr& child : children) changed = Replace(child, known, alias_of) || changed;
  for (ExprNodePtr& child : children) node->AddChild(std::move(child));
  return changed;
}

}  // namespace

void ApplyFilterParts(AO& ao, Expression& condition, AO* parent_query_ao) {
  Place(ao, condition, parent_query_ao, true);
}

void ExtractJoinConditions(Expression& condition, AO& left, AO& right,
                           std::vector<JoinField>& fields1, std::vector<JoinField>& fields2) {
  std::vector<ExprNodePtr> keep;
  for (ExprNodePtr& term : TakeTerms(condition)) {
    auto* cmp = dynamic_cast<ComparisonNode*>(term.get());
    FieldNode* a = nullptr;
    FieldNode* b = nullptr;
    if (cmp && cmp->Operator() == DataOperator::EQ &&
        cmp->GetQuantifier() == Quantifier::UNDEFINED && cmp->ChildCount() == 2) {
      a = dynamic_cast<FieldNode*>(cmp->Child(0));
      b = dynamic_cast<FieldNode*>(cmp->Child(1));
    }
    if (a && b) {
      auto in = [](const AO& ao, const FieldNode* f) {
        return ao.FindColumn(f->TableName(), f->FieldName()) >= 0;
      };
      // The operands are ordered to match left and right, so "b.y = a.x" still gives fields1 a.x.
      // A column found on both sides keeps the term as a filter.
      if (in(left, b) && in(right, a) && !(in(left, a) && in(right, b))) std::swap(a, b);
      if (in(left, a) && in(right, b) && !in(right, a) && !in(left, b)) {
        fields1.push_back({a->TableName(), a->FieldName()});
        fields2.push_back({b->TableName(), b->FieldName()});
        continue;
      }
    }
    keep.push_back(std::move(term));
  }
  condition.SetRoot(Conjunction(std::move(keep)));
}

void ReplacePseudonyms(Expression& condition, const std::function<bool(const std::string&)>& known,
                       const std::function<ExprNodePtr(const std::string&)>& alias_of) {
  if (condition.IsEmpty()) return;
  ExprNodePtr root = condition.ReleaseRoot();
  Replace(root, known, alias_of);
  condition.SetRoot(std::move(root));
}

}  // namespace vov
