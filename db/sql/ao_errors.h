/*
 * Numeric error codes shared by the relational operators, each passed with a message to Exception
 * when its failure is found. Most lie in the 10300 range; three stand apart in the 20000 and 30000
 * ranges. Tests compare raised codes against these names, so changing a value also changes what
 * they expect.
 */
#pragma once
// Codes raised by the relational operators; the tests name them too.

#include <cstdint>

namespace vov::err {

inline constexpr int32_t kAOOpenTable = 10303;
inline constexpr int32_t kAOCannotFindField = 10305;
// Raised by Link for a field number outside the links.
inline constexpr int32_t kInvalidFieldNo = 10307;
inline constexpr int32_t kAONilPointer = 10308;
inline constexpr int32_t kInvalidFieldLink = 10309;
inline constexpr int32_t kHiddenFieldOutput = 10312;
inline constexpr int32_t kJoinCompare = 10328;
inline constexpr int32_t kJoinListLengths = 10330;
inline constexpr int32_t kJoinField1 = 10331;
inline constexpr int32_t kJoinField2 = 10332;
inline constexpr int32_t kJoinSameTable = 10334;
inline constexpr int32_t kUnionCompare = 10335;
inline constexpr int32_t kInvalidUnionType = 10336;
inline constexpr int32_t kEmptyCorrespondingList = 10337;
inline constexpr int32_t kUnionListLengths = 10338;
inline constexpr int32_t kEmptyUnionList = 10339;
inline constexpr int32_t kGroupCompare = 10340;
inline constexpr int32_t kGroupFieldNotFound = 10341;
inline constexpr int32_t kFieldNotGrouped = 10342;
inline constexpr int32_t kInvalidGroupByField = 20245;
inline constexpr int32_t kExpressionNotGrouped = 20269;
inline constexpr int32_t kInvalidTableReference = 30327;

}  // namespace vov::err
