#pragma once
// Codes of the failures raised while SQL text is read. Texts stay beside the raise sites; the
// codes are gathered here because the parsers and the tests share them.

#include <cstdint>

namespace vov::err {

inline constexpr int32_t kMissingRightParenthesis = 30059;
inline constexpr int32_t kUnexpectedRightParenthesis = 30060;
inline constexpr int32_t kUnterminatedString = 30061;
inline constexpr int32_t kInvalidNumericSymbol = 30062;
inline constexpr int32_t kParamValueNotFound = 30358;

inline constexpr int32_t kDateStringExpected = 20283;
inline constexpr int32_t kDateFormExpected = 20284;
inline constexpr int32_t kTimeStringExpected = 20285;
inline constexpr int32_t kTimeFormExpected = 20286;
inline constexpr int32_t kTimeStampStringExpected = 20287;
inline constexpr int32_t kTimeStampFormExpected = 20288;

}  // namespace vov::err
