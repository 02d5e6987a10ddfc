#pragma once
// Subqueries of expressions: the parser's hook makes a query-expression statement of the
// subquery's tokens, whose rows the expression reads. A subquery that cannot be answered
// without the outer row is correlated: it runs again for every outer row.

#include "db/query/sql_statement.h"
#include "db/sql/expression_parser.h"

namespace vov {

// A parse context whose subqueries are statements of `environment` (which must outlive every
// expression parsed with it).
ExpressionParseContext SubqueryParseContext(const StatementEnvironment& environment);

}  // namespace vov
