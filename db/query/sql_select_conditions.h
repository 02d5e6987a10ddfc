#pragma once
// Where the terms of a condition go in an operator tree: each AND term as deep as the columns
// it reads allow (on a table it becomes the cursor's SQL filter), equality terms between two
// inputs as the join's columns, and references to select-list aliases read as the aliased
// expression.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/ao.h"
#include "db/sql/ao_join.h"
#include "db/sql/expression.h"

namespace vov {

// Moves every term of `condition` that `ao` (or a child of it, not below an outer join) can
// evaluate into that operator's filter; `parent_query_ao` supplies the outer query's columns.
// Terms that hold a subquery stay at `ao` itself, since the subquery may read any column of it.
void ApplyFilterParts(AO& ao, Expression& condition, AO* parent_query_ao);

// Takes out every term `left.column = right.column` and appends its columns to the two lists.
void ExtractJoinConditions(Expression& condition, AO& left, AO& right,
                           std::vector<JoinField>& fields1, std::vector<JoinField>& fields2);

// Replaces each unqualified column that `known` does not resolve by the expression `alias_of`
// gives for its name (none: the column stays).
void ReplacePseudonyms(Expression& condition, const std::function<bool(const std::string&)>& known,
                       const std::function<ExprNodePtr(const std::string&)>& alias_of);

}  // namespace vov
