// A process the crash tests kill with SIGKILL. Usage:
//   crash_peer write FILE SEED FIRST_TXN MODE
//     Connects a session to FILE ("multi" or "single" user MODE), which holds table R
//     (crash_workload.h), prints "ready", then runs transactions FIRST_TXN, FIRST_TXN + 1, ... for
//     ever: for each it prints "commit T" before the commit and "committed T" once the commit
//     returned.
//   crash_peer hold FILE
//     Connects a multi-user session, starts a transaction, inserts row 1000000 and begins editing
//     the first row of R (holding its record lock and the table's write locks), prints
//     "ready SESSIONID" and waits to be killed.
// Every line is flushed at once. An engine error prints "error CODE TEXT" and exits 2.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/engine/local_blob_stream.h"
#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/engine/variant.h"
#include "db/platform/exception.h"
#include "tests/sessions/support/crash_workload.h"

namespace {

using namespace vov::testing::crash;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Failure {
  int32_t code;
  std::string text;
};

void Check(vov::LocalCursor& cursor, const char* what) {
  if (cursor.ErrorCode() != 0) {
    throw Failure{cursor.ErrorCode(), std::string(what) + ": " + cursor.ErrorMessage()};
  }
}

void SetInteger(vov::LocalCursor& cursor, int32_t field, int32_t value) {
  vov::Variant v;
  v.SetAsInteger(value);
  cursor.SetFieldValue(v, field, true);
}

int32_t IntegerOf(vov::LocalCursor& cursor, int32_t field) {
  vov::Variant v;
  cursor.GetFieldValue(v, field, true);
  return v.IsNull() ? -1 : v.AsInteger();
}

// Fills the fields of the record being inserted or edited with the row's content as of `txn`.
void Fill(vov::LocalCursor& cursor, int32_t id, int32_t txn, bool inserting) {
  const std::string name = NameOf(id, txn);
  const std::string data = DataOf(id, txn);
  SetInteger(cursor, kIdField, id);
  SetInteger(cursor, kTxnField, txn);
  SetInteger(cursor, kCheckField, CheckOf(id, txn, name, data));
  vov::Variant text;
  text.SetAsAnsiString(name);
  cursor.SetFieldValue(text, kNameField, true);
  vov::LocalBLOBStream* stream =
      cursor.InternalCreateBlobStream(inserting, !inserting, kDataField, vov::BLOBOpenMode::Write);
  if (stream == nullptr) throw Failure{-1, "no BLOB stream"};
  stream->Write(data.data(), static_cast<int64_t>(data.size()));
}

// Positions the cursor (on index BY_ID) on row `id` and reads it.
void GoTo(vov::LocalCursor& cursor, int32_t id) {
  cursor.InternalInitKeyBuffer(cursor.KeyBuffer());
  vov::Variant v;
  v.SetAsInteger(id);
  cursor.SetFieldValue(v, kIdField, true, cursor.KeyBuffer());
  cursor.SetKeyFieldCount(1);
  if (!cursor.FindKey(vov::SearchCondition::Equal) ||
      cursor.GetRecordBuffer(vov::GetRecordMode::Current) != vov::GetRecordResult::OK ||
      IntegerOf(cursor, kIdField) != id) {
    throw Failure{-1, "row " + std::to_string(id) + " not found"};
  }
}

Model ReadModel(vov::LocalCursor& cursor) {
  Model model;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(vov::GetRecordMode::Next) == vov::GetRecordResult::OK) {
    model[IntegerOf(cursor, kIdField)] = IntegerOf(cursor, kTxnField);
  }
  return model;
}

void Connect(vov::LocalSession& session, const char* file, bool multi_user = true) {
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(file);
  session.SetMultiUser(multi_user);
  session.SetConnected(true);
}

int Write(const char* file, uint64_t seed, int32_t first_txn, bool multi_user) {
  vov::DatabaseRegistry registry;
  registry.SetDiskDatabaseFactory(vov::DiskDatabaseAdapter::Factory());
  vov::LocalSession session(registry);
  Connect(session, file, multi_user);
  vov::LocalCursor cursor(*session.GetDatabaseData(), session, kTable);
  cursor.OpenTableByFieldDefs();
  cursor.SetIndexName("BY_ID");
  Model model = ReadModel(cursor);
  Say("ready");
  for (int32_t txn = first_txn;; ++txn) {
    const std::vector<Op> ops = OpsOf(seed, txn, model);
    session.StartTransaction();
    for (const Op& op : ops) {
      if (op.kind == Op::Insert) {
        cursor.InternalInsert();
        Check(cursor, "insert");
        Fill(cursor, op.id, txn, true);
        cursor.InternalPost(true);
        Check(cursor, "post insert");
      } else if (op.kind == Op::Update) {
        GoTo(cursor, op.id);
        cursor.InternalEdit();
        Check(cursor, "edit");
        Fill(cursor, op.id, txn, false);
        cursor.InternalPost(false);
        Check(cursor, "post edit");
      } else {
        GoTo(cursor, op.id);
        cursor.InternalDelete();
        Check(cursor, "delete");
      }
    }
    Say("commit " + std::to_string(txn));
    // Every other commit flushes to the device, which widens it for the kills aimed at it.
    session.Commit(txn % 2 == 0);
    Say("committed " + std::to_string(txn));
    model = Apply(model, ops, txn);
  }
}

int Hold(const char* file) {
  vov::DatabaseRegistry registry;
  registry.SetDiskDatabaseFactory(vov::DiskDatabaseAdapter::Factory());
  vov::LocalSession session(registry);
  Connect(session, file);
  vov::LocalCursor cursor(*session.GetDatabaseData(), session, kTable);
  cursor.OpenTableByFieldDefs();
  session.StartTransaction();
  cursor.InternalInsert();
  Check(cursor, "insert");
  Fill(cursor, 1000000, 1, true);
  cursor.InternalPost(true);
  Check(cursor, "post insert");
  cursor.InternalFirst();
  if (cursor.GetRecordBuffer(vov::GetRecordMode::Next) != vov::GetRecordResult::OK) {
    throw Failure{-1, "no row to edit"};
  }
  cursor.InternalEdit();
  Check(cursor, "edit");
  Say("ready " + std::to_string(session.SessionID()));
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[1] : "";
  try {
    if (command == "write" && argc == 6) {
      return Write(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]),
                   std::string(argv[5]) != "single");
    }
    if (command == "hold" && argc == 3) return Hold(argv[2]);
  } catch (const vov::Exception& e) {
    Say("error " + std::to_string(e.NativeError()) + " " + e.Text());
    return 2;
  } catch (const Failure& f) {
    Say("error " + std::to_string(f.code) + " " + f.text);
    return 2;
  }
  std::fprintf(stderr, "usage: crash_peer write FILE SEED FIRST_TXN MODE | crash_peer hold FILE\n");
  return 1;
}
