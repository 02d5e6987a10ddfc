// Another process that keeps a database file open through a database component. Usage:
//   database_holder FILE multi|single|exclusive
// Opens the file, prints "ready open" and holds it until it is killed. A failure prints
// "ready error TEXT" and exits 2.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "db/components/database.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: database_holder FILE multi|single|exclusive\n");
    return 1;
  }
  const std::string mode = argv[2];
  try {
    vov::Database database;
    database.SetName("Holder");
    database.SetDatabaseName("held");
    database.SetDatabaseFileName(argv[1]);
    database.SetSilentMode(true);
    database.SetMultiUser(mode == "multi");
    database.SetExclusive(mode == "exclusive");
    database.Open();
    std::printf("ready open\n");
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::printf("ready error %s\n", e.what());
    std::fflush(stdout);
    return 2;
  }
}
