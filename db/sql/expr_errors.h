#pragma once
// Error codes of expression parsing and evaluation.

#include <cstdint>

namespace vov::err {

inline constexpr int32_t kSubqueryFieldCount = 20246;      // "Subquery must have only one result field, ..."
inline constexpr int32_t kSubqueryManyRows = 20247;        // "Subquery must have only one row"
inline constexpr int32_t kSubqueryNoRows = 20249;          // "Subquery must have one row, but ..."
// "Error - different list lengths. L1 = %d, L2 = %d": rows of different widths compared.
inline constexpr int32_t kRowWidths = 10338;
inline constexpr int32_t kLikeEscape = 20294;              // escape of LIKE
inline constexpr int32_t kCastType = 30077;                // "Cannot convert an expression ..."
inline constexpr int32_t kValueIsNullResult = 30110;       // GetResult without a tree
inline constexpr int32_t kLocateCounts = 30112;            // field names and key values differ
inline constexpr int32_t kFieldNotFoundCursor = 30115;     // "Field '%s' not found"
inline constexpr int32_t kUnknownBooleanOp = 30116;
inline constexpr int32_t kUnknownComparisonOp = 30117;
inline constexpr int32_t kBlankFilter = 30119;             // "Blank SQL command"
inline constexpr int32_t kLikeNotString = 30120;           // "Not string argument in function '%s'"
inline constexpr int32_t kUnknownArithmeticOp = 30121;
inline constexpr int32_t kUnknownDateOp = 30130;
inline constexpr int32_t kUnknownStringOp = 30131;
inline constexpr int32_t kSumNotNumeric = 30132;
inline constexpr int32_t kAvgNotNumeric = 30133;
inline constexpr int32_t kUnknownAggregateOp = 30134;
inline constexpr int32_t kNotBound = 30196;                // "Dataset and AO not assigned"
inline constexpr int32_t kFieldNotFoundAO = 30197;
inline constexpr int32_t kNodeNotField = 30198;
inline constexpr int32_t kNoExpressionType = 30283;        // "Cannot determine expression type"
inline constexpr int32_t kUnknownSystemOp = 30338;
inline constexpr int32_t kUnsupportedDataType = 30466;     // "Unsupported data type '%s'"

}  // namespace vov::err

namespace vov::err {

inline constexpr int32_t kBooleanExpected = 30066;
inline constexpr int32_t kTokenExpected = 30067;
inline constexpr int32_t kUnexpectedEnd = 30118;
inline constexpr int32_t kValueUnexpectedEnd = 30136;
inline constexpr int32_t kArgumentExpected = 20267;
inline constexpr int32_t kCoalesceArguments = 20276;
inline constexpr int32_t kExtractField = 20278;
inline constexpr int32_t kSubqueryParenthesis = 30492;
// Nesting beyond ExpressionParser::kMaxDepth, and subqueries where no SELECT can be run.
inline constexpr int32_t kExpressionTooDeep = 30068;
inline constexpr int32_t kSubqueryUnavailable = 30069;

}  // namespace vov::err
