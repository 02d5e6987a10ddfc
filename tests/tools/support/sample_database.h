#pragma once
// A database file with tables of many field types, for the tool's table commands.

#include <string>

#include "db/streams/encryption.h"

namespace vov::testing {

// Creates `path` with 10 connection slots and two tables, then closes it:
//   ITEMS  ID AUTOINCINTEGER, NAME STRING(20) DEFAULT 'new', PRICE CURRENCY, BORN DATE,
//          OK BOOLEAN, NOTE MEMO, PIC BLOB, CODE BYTES(3), RATE DOUBLE, AT TIME,
//          WNAME WIDESTRING(10), WNOTE WIDEMEMO;
//          indexes BY_ID (ID, unique, primary) and BY_NAME (NAME descending case-insensitive,
//          ID); constraints NOT NULL on NAME and PRICE_RANGE (PRICE from 0 to 1000);
//          three rows: one with every field set (texts with a tab, a line feed and a
//          backslash), one with only NAME (which holds a tab), one whose NAME reads NULL and
//          whose NOTE holds ESC, a carriage return, a C1 control and a byte that is no UTF-8.
//   EMPTY  a single field A INTEGER, no index, no rows.
void CreateSampleDatabase(const std::string& path, const Password& password = {});

// Creates `path` with one table whose name and whose one field's name (a STRING(10)) hold
// control characters and bytes that are no UTF-8, and one row with "x" in that field.
void CreateOddNamesDatabase(const std::string& path, const std::string& table_name,
                            const std::string& field_name);

}  // namespace vov::testing
