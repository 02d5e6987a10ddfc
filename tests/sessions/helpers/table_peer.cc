// Another process working on the table "T" of a disk database (ID an auto-increment Integer,
// NAME a String(20), indexes BY_ID and BY_NAME) through one cursor in the order of BY_NAME.
// Usage: table_peer FILE. Prints "ready" once connected, then answers each command of its
// standard input with one line starting with "ready":
//   insert NAME        -> "ready ok ID" or "ready error CODE"
//   update NAME NEW    -> finds NAME, edits it to NEW and posts: "ready ok" or "ready error CODE"
//   edit NAME          -> finds NAME and starts an edit, holding its locks: "ready ok" or
//                         "ready error CODE"
//   post NEW           -> posts the edit begun by "edit" with NAME NEW
//   cancel             -> cancels that edit
//   delete NAME        -> "ready ok" or "ready error CODE"
//   names              -> "ready NAME,NAME,..."
//   seek NAME          -> positions the cursor on NAME by a key search, reading nothing more:
//                         "ready ok" or "ready notfound"
//   current            -> reads the current record again: "ready ok NAME" or "ready error"
//   empty              -> empties the table: "ready ok" or "ready error CODE"
//   begin / commit     -> starts a transaction / commits it with flush: "ready ok"
//   lock TYPE          -> takes the table lock of that stored type (3 a transaction's write, 4 write,
//                         6 exclusive) at once and keeps it: "ready ok" or "ready refused"
//   unlock TYPE        -> gives it back: "ready ok" or "ready refused"
//   churn N            -> N transactions, each committed with flush: it adds five rows named
//                         after random rows among k0000..k0199 ("k0042-7-1" sorts right after
//                         "k0042") and deletes the five the previous one added. "ready ok" or
//                         "ready error ..."
//   quit               -> disconnects and exits 0
// A cursor error code is negative; an engine exception gives its positive code.

#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/engine/local_cursor.h"
#include "db/engine/table_data.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/engine/variant.h"
#include "db/platform/exception.h"

namespace {

void Ready(const std::string& result) {
  std::printf("ready %s\n", result.c_str());
  std::fflush(stdout);
}

std::string Outcome(vov::LocalCursor& cursor) {
  return cursor.ErrorCode() == 0 ? "ok" : "error " + std::to_string(cursor.ErrorCode());
}

void SetName(vov::LocalCursor& cursor, const std::string& name, uint8_t* buffer = nullptr) {
  vov::Variant text;
  text.SetAsAnsiString(name);
  cursor.SetFieldValue(text, 1, true, buffer);
}

// Positions the cursor on NAME and reads it into the current buffer.
bool Find(vov::LocalCursor& cursor, const std::string& name) {
  cursor.InternalInitKeyBuffer(cursor.KeyBuffer());
  SetName(cursor, name, cursor.KeyBuffer());
  cursor.SetKeyFieldCount(1);
  if (!cursor.FindKey(vov::SearchCondition::Equal)) return false;
  return cursor.GetRecordBuffer(vov::GetRecordMode::Current) == vov::GetRecordResult::OK;
}

std::string Names(vov::LocalCursor& cursor) {
  std::string names;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(vov::GetRecordMode::Next) == vov::GetRecordResult::OK) {
    vov::Variant v;
    cursor.GetFieldValue(v, 1, true);
    if (!names.empty()) names += ",";
    names += v.IsNull() ? std::string() : v.AsAnsiString();
  }
  return names;
}

// Adds a row named NAME: an empty answer when stored, else the outcome, with the insertion
// cancelled.
std::string InsertRow(vov::LocalCursor& cursor, const std::string& name) {
  cursor.InternalInsert();
  SetName(cursor, name);
  cursor.InternalPost(true);
  if (cursor.ErrorCode() == 0) return {};
  const std::string outcome = Outcome(cursor);
  cursor.InternalCancel(true);
  return outcome;
}

// Rows added beside the rows another process looks up, and removed again, transaction after
// transaction, so the pages holding those rows are rewritten and split again and again.
std::string Churn(vov::LocalSession& session, vov::LocalCursor& cursor, int transactions) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> beside(0, 199);
  std::vector<std::string> added;
  for (int t = 0; t < transactions; ++t) {
    session.StartTransaction();
    std::string failure;
    for (const std::string& name : added) {
      if (!Find(cursor, name)) {
        failure = "error lost " + name;
        break;
      }
      cursor.InternalDelete();
      if (cursor.ErrorCode() != 0) {
        failure = Outcome(cursor);
        break;
      }
    }
    added.clear();
    for (int j = 0; failure.empty() && j < 5; ++j) {
      char name[32];
      std::snprintf(name, sizeof name, "k%04d-%d-%d", beside(rng), t, j);
      failure = InsertRow(cursor, name);
      added.push_back(name);
    }
    if (!failure.empty()) {
      session.Rollback();
      return failure;
    }
    session.Commit(true);
  }
  return "ok";
}

std::string Run(vov::LocalSession& session, vov::LocalCursor& cursor, const std::string& command,
                std::istringstream& args) {
  std::string name, other;
  args >> name >> other;
  if (command == "churn") return Churn(session, cursor, std::stoi(name));
  if (command == "begin") {
    session.StartTransaction();
    return "ok";
  }
  if (command == "commit") {
    session.Commit(true);
    return "ok";
  }
  if (command == "insert") {
    const std::string failure = InsertRow(cursor, name);
    if (!failure.empty()) return failure;
    vov::Variant id;
    cursor.GetFieldValue(id, 0, true);
    return "ok " + std::to_string(id.AsInteger());
  }
  if (command == "update" || command == "edit") {
    if (!Find(cursor, name)) return "error notfound";
    cursor.InternalEdit();
    if (cursor.ErrorCode() != 0 || command == "edit") return Outcome(cursor);
    SetName(cursor, other);
    cursor.InternalPost(false);
    const std::string outcome = Outcome(cursor);
    if (cursor.ErrorCode() != 0) cursor.InternalCancel(false);
    return outcome;
  }
  if (command == "post") {
    SetName(cursor, name);
    cursor.InternalPost(false);
    const std::string outcome = Outcome(cursor);
    if (cursor.ErrorCode() != 0) cursor.InternalCancel(false);
    return outcome;
  }
  if (command == "cancel") {
    cursor.InternalCancel(false);
    return Outcome(cursor);
  }
  if (command == "delete") {
    if (!Find(cursor, name)) return "error notfound";
    cursor.InternalDelete();
    return Outcome(cursor);
  }
  if (command == "names") return Names(cursor);
  if (command == "seek") {
    cursor.InternalInitKeyBuffer(cursor.KeyBuffer());
    SetName(cursor, name, cursor.KeyBuffer());
    cursor.SetKeyFieldCount(1);
    return cursor.FindKey(vov::SearchCondition::Equal) ? "ok" : "notfound";
  }
  if (command == "current") {
    if (cursor.GetRecordBuffer(vov::GetRecordMode::Current) != vov::GetRecordResult::OK)
      return "error";
    vov::Variant v;
    cursor.GetFieldValue(v, 1, true);
    return "ok " + (v.IsNull() ? std::string() : v.AsAnsiString());
  }
  if (command == "lock" || command == "unlock") {
    vov::TableData& table = *cursor.GetTableData();
    const int32_t type = std::stoi(name);
    const bool done = command == "lock" ? table.LockTable(cursor, type, 1, 0, false)
                                        : table.UnlockTable(cursor, type, false);
    return done ? "ok" : "refused";
  }
  if (command == "empty") {
    // Emptying closes the cursor; it comes back in the same order.
    const std::string index = cursor.IndexName();
    cursor.EmptyTable();
    cursor.OpenTableByFieldDefs();
    cursor.SetIndexName(index);
    return "ok";
  }
  return "error unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: table_peer FILE\n");
    return 1;
  }
  vov::DatabaseRegistry registry;
  registry.SetDiskDatabaseFactory(vov::DiskDatabaseAdapter::Factory());
  vov::LocalSession session(registry);
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(argv[1]);
  session.SetMultiUser(true);
  try {
    session.SetConnected(true);
    vov::LocalCursor cursor(*session.GetDatabaseData(), session, "T");
    cursor.OpenTableByFieldDefs();
    cursor.SetIndexName("BY_NAME");
    Ready("connected");
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string command;
      in >> command;
      if (command == "quit") break;
      try {
        Ready(Run(session, cursor, command, in));
      } catch (const vov::Exception& e) {
        Ready("error " + std::to_string(e.NativeError()));
      }
    }
    cursor.CloseTable();
    session.SetConnected(false);
    return 0;
  } catch (const vov::Exception& e) {
    Ready("error " + std::to_string(e.NativeError()));
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
