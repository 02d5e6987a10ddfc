#pragma once
// Codes of the failures a cursor raises, and the outcomes its record operations report through
// ErrorCode() instead of raising.

#include <cstdint>

namespace vov::err {

inline constexpr int32_t kGetFieldDataFieldNo = 10005;
inline constexpr int32_t kSetFieldDataFieldNo = 10006;
inline constexpr int32_t kCursorTableNotFound = 10028;
inline constexpr int32_t kBlobFieldNo = 10110;
inline constexpr int32_t kBlobAlreadyOpen = 10115;
inline constexpr int32_t kBlobReadOnly = 10116;
inline constexpr int32_t kLockTableDataNil = 10260;
inline constexpr int32_t kUnlockTableDataNil = 10261;
inline constexpr int32_t kGetFieldValueFieldNo = 10317;
inline constexpr int32_t kProjectionListLengths = 10321;
inline constexpr int32_t kProjectionEmpty = 10322;
inline constexpr int32_t kProjectionFieldNotFound = 10323;
inline constexpr int32_t kInvalidScanCondition = 10388;
inline constexpr int32_t kScanConditionItemNo = 10413;
inline constexpr int32_t kScanConditionNil = 10414;
inline constexpr int32_t kIndexNotFoundDelete = 20021;
inline constexpr int32_t kIndexExistsAdd = 20022;
inline constexpr int32_t kCursorDeleteTableNotFound = 20132;
inline constexpr int32_t kCursorEmptyTableNotFound = 20133;
inline constexpr int32_t kCursorRenameTableNotFound = 20134;
inline constexpr int32_t kCreateTableNil = 20151;
inline constexpr int32_t kGetFieldValueDirectFieldNo = 20191;
inline constexpr int32_t kSetFieldValueDirectFieldNo = 20192;
inline constexpr int32_t kSetFieldValueFieldNo = 20193;
// Filter texts, Locate and IsAnyRecordMatchCondition need an expression builder; a cursor
// given none refuses them with this code.
inline constexpr int32_t kNoExpressionBuilder = 10599;

}  // namespace vov::err

namespace vov {

// Outcomes of insert, edit, post, delete and cancel (0: success).
enum CursorErrorCode : int32_t {
  kInsertFailed = -1,
  kUpdateFailed = -2,
  kDeleteFailed = -3,
  kRecordChanged = -4,
  kDeletedRecordChanged = -5,
  kRecordToUpdateGone = -6,
  kRecordToDeleteGone = -7,
  kPostError = -8,
  kEditTemporaryTable = -9,
  kDeleteFromTemporaryTable = -10,
  kRecordLockFailed = -12,
  kTableLockFailed = -13,
};

}  // namespace vov
