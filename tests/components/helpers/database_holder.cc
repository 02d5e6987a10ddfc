// Another process that keeps a database file open through database components. Usage:
//   database_holder FILE multi|single|exclusive [COUNT]
// Opens the file COUNT times (once when not given), each through a component of its own and
// so a connection of its own, prints "ready open" and holds them until it is killed. A failure
// prints "ready error TEXT" and exits 2.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "db/components/database.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: database_holder FILE multi|single|exclusive [COUNT]\n");
    return 1;
  }
  const std::string mode = argv[2];
  const int count = argc == 4 ? std::atoi(argv[3]) : 1;
  try {
    std::vector<std::unique_ptr<vov::Database>> held;
    for (int i = 1; i <= count; ++i) {
      auto database = std::make_unique<vov::Database>();
      const std::string suffix = i == 1 ? "" : std::to_string(i);
      database->SetName("Holder" + suffix);
      database->SetDatabaseName("held" + suffix);
      database->SetDatabaseFileName(argv[1]);
      database->SetSilentMode(true);
      database->SetMultiUser(mode == "multi");
      database->SetExclusive(mode == "exclusive");
      database->Open();
      held.push_back(std::move(database));
    }
    std::printf("ready open\n");
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::printf("ready error %s\n", e.what());
    std::fflush(stdout);
    return 2;
  }
}
