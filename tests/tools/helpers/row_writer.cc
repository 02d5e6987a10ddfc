// row_writer FILE COUNT [--one-transaction | --churn]: another program that writes to the
// sample table ITEMS. Connects a multi-user session and inserts COUNT rows whose NAME is "wN",
// each committed on its own (or all in one transaction), printing "started" once the first is
// in and "wrote COUNT" at the end, and leaves. With --churn each row also gets a PIC of 6000
// bytes, all equal to N mod 256 (stored over two pages), and is deleted again once 20 more are
// in, so rows with BLOB values keep coming and going. A row the engine refuses prints
// "refused MESSAGE" and exits 3; an engine error prints "error CODE" and exits 2.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/engine/local_blob_stream.h"
#include "db/engine/local_cursor.h"
#include "db/engine/variant.h"
#include "db/platform/exception.h"
#include "db/sessions/local_session.h"

constexpr int kChurnKept = 20;

int main(int argc, char** argv) {
  const bool one_transaction = argc == 4 && std::string(argv[3]) == "--one-transaction";
  const bool churn = argc == 4 && std::string(argv[3]) == "--churn";
  if (argc != 3 && !one_transaction && !churn) {
    std::fprintf(stderr, "usage: row_writer FILE COUNT [--one-transaction | --churn]\n");
    return 1;
  }
  const int count = std::atoi(argv[2]);
  vov::LocalSession session;  // the process's registry, which opens real files
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(argv[1]);
  session.SetMultiUser(true);
  try {
    session.SetConnected(true);
    vov::LocalCursor cursor(*session.GetDatabaseData(), session, "ITEMS");
    cursor.OpenTableByFieldDefs();
    if (one_transaction) session.StartTransaction();
    for (int i = 0; i < count; ++i) {
      cursor.InternalInsert();
      vov::Variant name;
      name.SetAsAnsiString("w" + std::to_string(i));
      cursor.SetFieldValue(name, 1, true);
      if (churn) {
        const std::string pic(6000, static_cast<char>(i % 256));
        cursor.InternalCreateBlobStream(true, false, 6, vov::BLOBOpenMode::Write)
            ->Write(pic.data(), static_cast<int64_t>(pic.size()));
        cursor.InternalCloseBLOB(6);
      }
      cursor.InternalPost(true);
      if (cursor.ErrorCode() != 0) {
        std::printf("refused %s\n", cursor.ErrorMessage().c_str());
        return 3;
      }
      if (churn && i >= kChurnKept) {
        // The row kChurnKept before this one goes again.
        // The table holds a few rows: the sample's and the last ones of these.
        bool found = false;
        cursor.InternalFirst();
        while (!found &&
               cursor.GetRecordBuffer(vov::GetRecordMode::Next) == vov::GetRecordResult::OK) {
          vov::Variant stored;
          cursor.GetFieldValue(stored, 1, true);
          found = !stored.IsNull() && stored.AsAnsiString() == "w" + std::to_string(i - kChurnKept);
        }
        if (!found) {
          std::printf("refused delete of w%d: not found\n", i - kChurnKept);
          return 3;
        }
        cursor.InternalDelete();
        if (cursor.ErrorCode() != 0) {
          std::printf("refused delete of w%d: %s\n", i - kChurnKept, cursor.ErrorMessage().c_str());
          return 3;
        }
      }
      if (i == 0) {
        std::printf("started\n");
        std::fflush(stdout);
      }
    }
    if (one_transaction) session.Commit(true);
    cursor.CloseTable();
    session.SetConnected(false);
    std::printf("wrote %d\n", count);
    return 0;
  } catch (const vov::Exception& e) {
    std::printf("error %d\n", e.NativeError());
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
