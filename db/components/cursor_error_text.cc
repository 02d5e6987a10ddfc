/*
 * Maps a cursor result code to the message shown for it, with a fixed text for most codes.
 */
#include "db/components/cursor_error_text.h"

#include "db/engine/cursor_errors.h"

namespace vov {

std::string CursorErrorText(int32_t code, const std::string& supplied) {
  switch (code) {
    case kInsertFailed:
      return "Error adding record";
    case kUpdateFailed:
      return "Error updating record";
    case kDeleteFailed:
      return "Error deleting record";
    case kRecordChanged:
      return "Error updating record - record was modified by other process";
    case kDeletedRecordChanged:
      return "Error deleting record - record was modified by other process";
    case kRecordToUpdateGone:
      return "Error updating record - record was deleted by other process";
    case kRecordToDeleteGone:
      return "Error deleting record - record was deleted by other process";
    case kPostError:
      // Post errors carry their own message, which is passed through unchanged.
      return supplied;
    case kEditTemporaryTable:
      return "Cannot update record in temporary mode";
    case kDeleteFromTemporaryTable:
      return "Cannot delete record in temporary mode";
    case -11:
      return "Cannot cancel operation in temporary mode";
    case kRecordLockFailed:
      return "Record is locked";
    case kTableLockFailed:
      return "Table is locked";
    default:
      // An unknown code yields an empty string rather than raising.
      return {};
  }
}

}  // namespace vov
