#pragma once
// A multi-user database file with the table "T" (see TableFixture), connected here, and the
// other process (tests/sessions/helpers/table_peer) that works on it beside this one.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/sessions/database_registry.h"
#include "db/sessions/local_session.h"
#include "tests/disk/support/disk_test_util.h"
#include "tests/support/temp_dir.h"

namespace vov::testing {

class SharedTableTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Starts the other process; it is connected with its cursor open when this returns.
  std::unique_ptr<HelperProcess> Peer();

  TempDir dir;
  DatabaseRegistry registry;
  std::string path;
  std::unique_ptr<LocalSession> session;
};

}  // namespace vov::testing
