// session_holder FILE [TABLE] [--single-user]: another program's connection to a database.
// Connects one multi-user session (single-user with --single-user; opening TABLE too, when
// given), prints "connected SLOT" and holds both until its standard input ends; then
// disconnects and prints "left". An engine error prints "error CODE" and exits 2.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/local_session.h"
#include "db/platform/exception.h"

int main(int argc, char** argv) {
  const bool single_user = argc > 2 && std::string(argv[argc - 1]) == "--single-user";
  if (single_user) --argc;
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: session_holder FILE [TABLE] [--single-user]\n");
    return 1;
  }
  vov::LocalSession session;  // the process's registry, which opens real files
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(argv[1]);
  session.SetMultiUser(!single_user);
  try {
    session.SetConnected(true);
    std::unique_ptr<vov::LocalCursor> cursor;
    if (argc == 3) {
      cursor = std::make_unique<vov::LocalCursor>(*session.GetDatabaseData(), session, argv[2]);
      cursor->OpenTableByFieldDefs();
    }
    std::printf("connected %d\n", session.SessionID());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    cursor.reset();
    session.SetConnected(false);
    std::printf("left\n");
    return 0;
  } catch (const vov::Exception& e) {
    std::printf("error %d\n", e.NativeError());
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
