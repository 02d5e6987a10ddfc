/*
 * Named constants for the numeric codes raised by table data and its managers; the codes quoted in
 * TableData's comments (10150, 20017, 30058, 30343 and the rest) are these values.
 */
#pragma once
// Codes of the failures raised by table data and its managers.

#include <cstdint>

namespace vov::err {

inline constexpr int32_t kNilRecordManagerInsert = 10010;
inline constexpr int32_t kInvalidRecordSize = 10011;
inline constexpr int32_t kNilRecordManagerDelete = 10013;
inline constexpr int32_t kNilRecordManagerUpdate = 10014;
inline constexpr int32_t kNilBufferUpdate = 10017;
inline constexpr int32_t kNilBufferInsert = 10018;
inline constexpr int32_t kErrorRetrievingRecord = 10019;
inline constexpr int32_t kMemoryNoFields = 10025;
// Codes are listed out of numeric order, so scan the whole list for a value before adding a new
// code.
inline constexpr int32_t kNilRecordManagerCount = 10009;
inline constexpr int32_t kNilRecordManagerGetRecNo = 10033;
inline constexpr int32_t kNilRecordManagerSetRecNo = 10074;
inline constexpr int32_t kNilBlobBlockOpen = 10112;
inline constexpr int32_t kBlobStreamShortRead = 10117;
inline constexpr int32_t kNilBlobBlockRelease = 10118;
inline constexpr int32_t kNoFields = 10131;
// RenameTable raises this while another cursor has the table open.
inline constexpr int32_t kRenameTableOpen = 10150;
inline constexpr int32_t kNilTableListEntry = 10258;
inline constexpr int32_t kBlobStreamBlockSizeZero = 10420;
inline constexpr int32_t kNilDirectBlob = 10511;
// DeleteTable raises this while another cursor has the table open, unless in design mode.
inline constexpr int32_t kDeleteTableOpen = 20017;
inline constexpr int32_t kIndexNotFound = 20018;
inline constexpr int32_t kNotNullFieldNotFound = 30024;
inline constexpr int32_t kNotNullViolated = 30026;
inline constexpr int32_t kCheckFieldNotFound = 30028;
inline constexpr int32_t kCheckLowerViolated = 30029;
inline constexpr int32_t kCheckGreaterViolated = 30030;
inline constexpr int32_t kConstraintCheckNotImplemented = 30036;
inline constexpr int32_t kMemoryConstraintNotImplemented = 30040;
// SetConstraintDefs raises this for a constraint type the engine cannot check.
inline constexpr int32_t kConstraintDefsNotImplemented = 30058;
inline constexpr int32_t kPrimaryKeyDuplicate = 30319;
inline constexpr int32_t kUniqueDuplicate = 30320;
inline constexpr int32_t kPkFieldNotFoundCheck = 30329;
inline constexpr int32_t kPkNull = 30330;
inline constexpr int32_t kFieldNotFoundRename = 30343;
inline constexpr int32_t kFieldExistsRename = 30344;
// RenameTable raises 30451 when another table of the database has the new name, and 30452 when the
// new name is its own.
inline constexpr int32_t kTableExists = 30451;
inline constexpr int32_t kRenameIntoItself = 30452;

}  // namespace vov::err
