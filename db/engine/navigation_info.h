#pragma once
// The request and answer of every record read, exchanged with record managers and indexes.

#include <cstdint>

#include "db/engine/page_item_id.h"

namespace vov {

enum class GetRecordMode : uint8_t { Current = 0, Next = 1, Prior = 2 };
// Bof and Eof: ran off the first or the last record (EOF itself is a C macro).
enum class GetRecordResult : uint8_t { OK = 0, Bof = 1, Eof = 2, Error = 3 };

struct NavigationInfo {
  GetRecordMode get_record_mode = GetRecordMode::Current;
  int32_t index_id = -1;             // the index's object ID; -1 for physical order
  PageItemID record_id;              // in: where to start; out: the record read
  uint8_t* record_buffer = nullptr;  // memory record buffer to fill; not owned
  bool first_position = false;       // before the first record
  bool last_position = false;        // after the last record
  GetRecordResult get_record_result = GetRecordResult::Error;
};

}  // namespace vov
