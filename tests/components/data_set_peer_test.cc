// A dataset and another process on one table: a record the other process changed refuses the
// edit with the engine's text, and a refused post cancelled leaves no lock behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/platform/exception.h"
#include "tests/components/support/data_set_fixture.h"
#include "tests/disk/support/disk_test_util.h"

namespace vov::testing {
namespace {

class DataSetPeerTest : public DataSetTest {
 protected:
  std::unique_ptr<HelperProcess> Peer() {
    auto peer = std::make_unique<HelperProcess>("table_peer", std::vector<std::string>{Path()});
    EXPECT_EQ(peer->WaitReady(30000), "ready connected");
    return peer;
  }
  // The engine error `f` raises: code and message.
  static std::pair<int32_t, std::string> EngineErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EngineError& e) {
      return {e.ErrorCode(), e.what()};
    }
    return {0, ""};
  }
};

TEST_F(DataSetPeerTest, RecordChangedByAnotherProcessIsRefusedWithTheEngineText) {
  AddNames({"a", "b"});
  auto data_set = OpenDataSet();
  ASSERT_EQ(data_set->FieldValues("NAME").toString(), "a");
  auto peer = Peer();
  ASSERT_EQ(peer->Ask("update a c"), "ready ok");
  const auto [code, message] = EngineErrorOf([&] { data_set->Edit(); });
  EXPECT_EQ(code, -4);
  EXPECT_EQ(message,
            "Zevuzede Engine Error # -4 Error updating record - record was modified by other "
            "process");
  EXPECT_EQ(data_set->State(), framework::DataSetState::Browse);
  // Nothing of the refused edit is held: the other process edits the record again.
  ASSERT_EQ(peer->Ask("update c d"), "ready ok");
  data_set->Refresh();
  EXPECT_EQ(Names(*data_set), (std::vector<std::string>{"b", "d"}));
  data_set->Last();
  data_set->Edit();
  data_set->FieldByName("NAME")->SetValue("e");
  data_set->Post();
  EXPECT_EQ(peer->Ask("names"), "ready b,e");
  EXPECT_EQ(peer->Ask("quit"), "");
}

TEST_F(DataSetPeerTest, RefusedPostCancelledLeavesBrowseStateAndNoLocks) {
  AddNames({"a", "b"});
  auto data_set = OpenDataSet();
  data_set->Last();
  data_set->Edit();
  // ID 1 belongs to "a": the unique index refuses it.
  data_set->FieldByName("ID")->SetValue(1);
  const auto [code, message] = EngineErrorOf([&] { data_set->Post(); });
  // The constraint's own text comes with the code of a post error.
  EXPECT_EQ(code, -8) << message;
  EXPECT_THAT(message, ::testing::StartsWith("Zevuzede Engine Error # -8 "));
  EXPECT_THAT(message, ::testing::HasSubstr("Duplicate found"));
  // The refused record stays in edit state for mending.
  EXPECT_EQ(data_set->State(), framework::DataSetState::Edit);
  EXPECT_EQ(data_set->FieldValues("ID").toInt(), 1);
  data_set->Cancel();
  EXPECT_EQ(data_set->State(), framework::DataSetState::Browse);
  EXPECT_EQ(data_set->FieldValues("ID").toInt(), 2);
  auto peer = Peer();
  EXPECT_EQ(peer->Ask("update b c"), "ready ok");
  EXPECT_EQ(peer->Ask("delete a"), "ready ok");
  EXPECT_EQ(peer->Ask("quit"), "");
  data_set->Refresh();
  EXPECT_EQ(Names(*data_set), std::vector<std::string>{"c"});
}

// The stored row went away under an edit: the post is refused and the row stays in edit state,
// so posting again is the user's next step; it is refused the same way.
TEST_F(DataSetPeerTest, PostingAgainAfterARefusedPostIsRefusedAgain) {
  AddNames({"a", "b", "c"});
  auto data_set = OpenDataSet();
  data_set->Last();
  data_set->Edit();
  data_set->FieldByName("NAME")->SetValue("d");
  auto peer = Peer();
  ASSERT_EQ(peer->Ask("empty"), "ready ok");
  ASSERT_EQ(peer->Ask("insert z").rfind("ready ok", 0), 0u);
  for (int post = 1; post <= 2; ++post) {
    const auto [code, message] = EngineErrorOf([&] { data_set->Post(); });
    EXPECT_EQ(code, -6) << "post " << post << ": " << message;
    EXPECT_EQ(data_set->State(), framework::DataSetState::Edit);
  }
  data_set->Cancel();
  EXPECT_EQ(data_set->State(), framework::DataSetState::Browse);
  EXPECT_EQ(peer->Ask("update z y"), "ready ok");
  EXPECT_EQ(peer->Ask("quit"), "");
  data_set->Refresh();
  EXPECT_EQ(Names(*data_set), std::vector<std::string>{"y"});
}

}  // namespace
}  // namespace vov::testing
