/*
 * Holds the int32_t codes that engine code passes when it raises a failure, together with a
 * message format and its arguments, as DateTimeFromFramework does with kCastFailed. The cursor's
 * codes live in the same vov::err namespace, so a name declared in one header cannot be declared
 * again in the other.
 */
#pragma once
// Codes of the failures raised by field types, values and definitions. Texts stay beside the
// raise sites; the codes are gathered here because several files share them.

#include <cstdint>

namespace vov::err {

inline constexpr int32_t kInvalidFieldNumberGet = 10000;
inline constexpr int32_t kGetFieldDataFailed = 10002;
inline constexpr int32_t kInvalidFieldNumberSet = 10004;
inline constexpr int32_t kIndexListLengthsNamesDirs = 10276;
inline constexpr int32_t kIndexListLengthsNamesCase = 10277;
inline constexpr int32_t kAssignByNamesLengths1 = 10278;
inline constexpr int32_t kAssignByNamesLengths2 = 10279;
inline constexpr int32_t kFindIndexNilNames = 10389;
inline constexpr int32_t kFindIndexNilDirs = 10390;
inline constexpr int32_t kFindIndexNilCase = 10391;
inline constexpr int32_t kBlobBlockSizeZero = 10421;
inline constexpr int32_t kDuplicateFieldName = 10424;

inline constexpr int32_t kBufferSizeExceeded = 20056;
inline constexpr int32_t kAutoincMaxExceeded = 20160;

inline constexpr int32_t kUnsupportedAdvancedType = 30007;
inline constexpr int32_t kUnsupportedBaseType = 30008;
inline constexpr int32_t kNoSequenceLastValue = 30012;
inline constexpr int32_t kValueIsNullGetter = 30016;
inline constexpr int32_t kFieldNotFoundCheck = 30027;
inline constexpr int32_t kConstraintAssignNotImplemented = 30035;
inline constexpr int32_t kLinkNotImplemented = 30037;
inline constexpr int32_t kAutoNameNotImplemented = 30038;
inline constexpr int32_t kIncompatibleCompare = 30044;
inline constexpr int32_t kUnknownCompareReturn = 30045;
inline constexpr int32_t kUnknownCompareType = 30047;
inline constexpr int32_t kUnknownDataTypeSize = 30050;
// Raised by DateTimeFromFramework when the day of a framework value lies outside the 32-bit day
// numbers; the Double and DateTime type names fill its message.
inline constexpr int32_t kCastFailed = 30051;
inline constexpr int32_t kNoCast = 30052;
inline constexpr int32_t kCopyDataFailed = 30054;
inline constexpr int32_t kInvertNotNumeric = 30123;
inline constexpr int32_t kAddNotNumeric = 30124;
inline constexpr int32_t kSubNotNumeric = 30125;
inline constexpr int32_t kMulNotNumeric = 30126;
inline constexpr int32_t kDivNotNumeric = 30127;
inline constexpr int32_t kDivisionError = 30128;
inline constexpr int32_t kAmPmExpected = 30129;
inline constexpr int32_t kValueIsNullCompare = 30140;
// Arithmetic whose result is no finite number, and negation of the most negative integer.
inline constexpr int32_t kArithmeticOverflow = 30192;
inline constexpr int32_t kUnknownFieldKind = 30289;
inline constexpr int32_t kUnknownConstraintType = 30316;
inline constexpr int32_t kPkIndexNotFound = 30325;
inline constexpr int32_t kUniqueIndexNotFound = 30326;
inline constexpr int32_t kPkFieldNotFound = 30331;
inline constexpr int32_t kUniqueFieldNotFound = 30332;
inline constexpr int32_t kNotOverridden = 30339;
inline constexpr int32_t kAutoincFieldCount = 30402;
inline constexpr int32_t kAutoincArrayLength = 30403;

// Metadata stream items: read codes, write codes are the read code + 100.
inline constexpr int32_t kStreamListCount = 10600;
inline constexpr int32_t kStreamItemHeader = 10601;
inline constexpr int32_t kStreamFieldDef = 10602;
inline constexpr int32_t kStreamIndexDef = 10603;
inline constexpr int32_t kStreamIndexColumn = 10604;
inline constexpr int32_t kStreamConstraintType = 10605;
inline constexpr int32_t kStreamConstraintDef = 10606;
inline constexpr int32_t kStreamValue = 10607;
// Not a code itself: it is added to a read code to give the matching write code, so writing a
// field definition reports 10602 + 100 = 10702.
inline constexpr int32_t kStreamWriteOffset = 100;

}  // namespace vov::err
