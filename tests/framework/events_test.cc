// The order of dataset events per operation, and Before events that abort their operation.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {
namespace {

using Events = std::vector<std::string>;

// Only the dataset's own events, without the link notifications.
Events DataSetEvents(const Events& all) {
  // Keeps entries that do not start with "link:". rfind with position 0 only tests that prefix.
  Events own;
  for (const std::string& e : all)
    if (e.rfind("link:", 0) != 0) own.push_back(e);
  return own;
}

// prepare runs before the log is cleared, so its events are excluded and only operation's events
// are compared.
struct EventCase {
  const char* name;
  std::function<void(MemoryDataSet&)> prepare;  // runs before the log is cleared
  std::function<void(MemoryDataSet&)> operation;
  Events expected;
};

// A prepare step for cases that need no setup.
void Nothing(MemoryDataSet&) {}

TEST(DataSetEvents, ClassicOrderPerOperation) {
  // Some cases expect no events at all: a post in browse, Next at the end and SetRecNo to the
  // current row. Close while editing cancels first, and Edit of an empty table becomes an insert.
  const EventCase cases[] = {
      {"Open",
       [](MemoryDataSet& t) { t.Close(); },
       [](MemoryDataSet& t) { t.Open(); },
       {"BeforeOpen", "AfterOpen", "AfterScroll"}},
      {"Close", Nothing, [](MemoryDataSet& t) { t.Close(); }, {"BeforeClose", "AfterClose"}},
      {"Close while editing",
       [](MemoryDataSet& t) { t.Edit(); },
       [](MemoryDataSet& t) { t.Close(); },
       {"BeforeCancel", "AfterCancel", "BeforeClose", "AfterClose"}},
      {"Insert",
       Nothing,
       [](MemoryDataSet& t) { t.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"Append",
       Nothing,
       [](MemoryDataSet& t) { t.Append(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"Edit", Nothing, [](MemoryDataSet& t) { t.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"Post of an edit",
       [](MemoryDataSet& t) {
         t.Edit();
         // The field is modified so that Post has a change to store.
         t.SetFieldValues("vege", "I");
       },
       [](MemoryDataSet& t) { t.Post(); },
       {"BeforePost", "AfterPost"}},
      {"Post in browse", Nothing, [](MemoryDataSet& t) { t.Post(); }, {}},
      {"Cancel of an insert",
       [](MemoryDataSet& t) { t.Insert(); },
       [](MemoryDataSet& t) { t.Cancel(); },
       {"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll"}},
      {"Cancel of an edit",
       [](MemoryDataSet& t) { t.Edit(); },
       [](MemoryDataSet& t) { t.Cancel(); },
       {"BeforeCancel", "AfterCancel"}},
      {"Delete",
       Nothing,
       [](MemoryDataSet& t) { t.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"Next", Nothing, [](MemoryDataSet& t) { t.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"Next at the end",
       [](MemoryDataSet& t) { t.Last(); },
       [](MemoryDataSet& t) { t.Next(); },
       {}},
      {"First", Nothing, [](MemoryDataSet& t) { t.First(); }, {"BeforeScroll", "AfterScroll"}},
      {"Last", Nothing, [](MemoryDataSet& t) { t.Last(); }, {"BeforeScroll", "AfterScroll"}},
      {"SetRecNo",
       Nothing,
       [](MemoryDataSet& t) { t.SetRecNo(3); },
       {"BeforeScroll", "AfterScroll"}},
      {"SetRecNo to the same record", Nothing, [](MemoryDataSet& t) { t.SetRecNo(1); }, {}},
      {"Refresh",
       Nothing,
       [](MemoryDataSet& t) { t.Refresh(); },
       {"BeforeRefresh", "AfterRefresh"}},
      {"GotoBookmark",
       Nothing,
       [](MemoryDataSet& t) {
         const QByteArray first = t.GetBookmark();
         t.Last();
         // Last and GotoBookmark each move the cursor, so the log shows two scroll pairs.
         t.GotoBookmark(first);
       },
       {"BeforeScroll", "AfterScroll", "BeforeScroll", "AfterScroll"}},
      {"Next posts a modified insert",
       [](MemoryDataSet& t) {
         t.Insert();
         // The modified insert is posted automatically before Next moves away, so the post events
         // come before the scroll pair.
         t.SetFieldValues("ido", "09:00.00");
       },
       [](MemoryDataSet& t) { t.Next(); },
       {"BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"CheckBrowseMode cancels an unmodified edit",
       [](MemoryDataSet& t) { t.Edit(); },
       [](MemoryDataSet& t) { t.CheckBrowseMode(); },
       {"BeforeCancel", "AfterCancel"}},
      {"Edit of an empty table inserts",
       [](MemoryDataSet& t) {
         while (!t.IsEmpty()) t.Delete();
       },
       [](MemoryDataSet& t) { t.Edit(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDataSet table;
    DefineSchedule(table);
    table.Open();
    // Three rows are needed so that Next, Last, SetRecNo(3) and Delete each have somewhere to
    // move.
    AddRows(table, {"08:00.00", "10:00.00", "12:00.00"});
    // Puts the cursor on row 1, which the "SetRecNo to the same record" case relies on.
    table.First();
    // The log is attached before prepare runs, so clearing it below also removes prepare's events.
    EventLog log(table);
    c.prepare(table);
    log.Take();
    c.operation(table);
    // Link notifications are filtered out here; the test below checks them separately.
    EXPECT_EQ(DataSetEvents(log.Take()), c.expected);
  }
}

TEST(DataSetEvents, OpenOfAnEmptyTableFiresNoScroll) {
  MemoryDataSet table;
  DefineSchedule(table);
  EventLog log(table);
  table.Open();
  // With no rows, Open fires no AfterScroll, unlike the three-row Open case.
  EXPECT_EQ(DataSetEvents(log.Take()), (Events{"BeforeOpen", "AfterOpen"}));
}

TEST(DataSetEvents, NewRecordSeesDefaultsAndMaySetValues) {
  MemoryDataSet table;
  DefineSchedule(table);
  QVariant seen;
  // OnNewRecord runs after default values are filled, so it reads vege as N. A value it sets stays
  // in the new record.
  table.SetOnNewRecord([&](DataSet& t) {
    seen = t.FieldValues("vege");
    t.SetFieldValues("utvonal", "default.mp3");
  });
  table.Open();
  table.Insert();
  EXPECT_EQ(seen.toString(), "N");
  EXPECT_EQ(table.FieldValues("utvonal").toString(), "default.mp3");
}

TEST(DataSetEvents, LinksHearStateDataAndFieldChanges) {
  MemoryDataSet table;
  DefineSchedule(table);
  EventLog log(table);
  table.Open();
  // The link hears ActiveChanged between BeforeOpen and AfterOpen.
  EXPECT_EQ(log.Take(), (Events{"BeforeOpen", "link:ActiveChanged", "AfterOpen"}));
  AddRows(table, {"08:00.00"});
  log.Take();
  table.Edit();
  table.SetFieldValues("vege", "I");
  table.Post();
  // Edit notifies the link of the editing change and the record before AfterEdit. Each field
  // change adds a RecordChanged entry carrying the field name. Post reports the editing change and
  // a data change before AfterPost.
  EXPECT_EQ(log.Take(), (Events{"BeforeEdit", "link:EditingChanged", "link:RecordChanged",
                                "AfterEdit", "link:RecordChanged:vege", "BeforePost",
                                "link:EditingChanged", "link:DataSetChanged", "AfterPost"}));
  table.Close();
  EXPECT_EQ(log.Take(), (Events{"BeforeClose", "link:ActiveChanged", "AfterClose"}));
}

// rec_no_after is checked only when state_after is Browse.
struct AbortCase {
  const char* name;
  // Receives the throwing handler and installs it on the event that the case name gives.
  std::function<void(MemoryDataSet&, DataSetNotifyEvent)> install;
  std::function<void(MemoryDataSet&)> prepare;
  std::function<void(MemoryDataSet&)> operation;
  DataSetState state_after;
  int rec_no_after;
};

// A Before event that throws leaves the dataset as it was, and the error reaches the caller.
TEST(DataSetEvents, ThrowingBeforeEventAbortsTheOperation) {
  const AbortCase cases[] = {
      {"BeforeInsert", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforeInsert(e); },
       Nothing, [](MemoryDataSet& t) { t.Insert(); }, DataSetState::Browse, 2},
      {"BeforeScroll on insert",
       [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforeScroll(e); }, Nothing,
       [](MemoryDataSet& t) { t.Insert(); }, DataSetState::Browse, 2},
      {"OnNewRecord", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetOnNewRecord(e); }, Nothing,
       [](MemoryDataSet& t) { t.Insert(); }, DataSetState::Browse, 2},
      {"BeforeEdit", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforeEdit(e); }, Nothing,
       [](MemoryDataSet& t) { t.Edit(); }, DataSetState::Browse, 2},
      {"BeforePost", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforePost(e); },
       [](MemoryDataSet& t) {
         t.Edit();
         // The edit changes ido, so BeforePost throws with a modified record pending, and the
         // dataset must stay in Edit.
         t.SetFieldValues("ido", "23:00.00");
       },
       [](MemoryDataSet& t) { t.Post(); }, DataSetState::Edit, 2},
      {"BeforeCancel", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforeCancel(e); },
       [](MemoryDataSet& t) { t.Edit(); }, [](MemoryDataSet& t) { t.Cancel(); }, DataSetState::Edit,
       2},
      {"BeforeDelete", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforeDelete(e); },
       Nothing, [](MemoryDataSet& t) { t.Delete(); }, DataSetState::Browse, 2},
      {"BeforeScroll on next", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforeScroll(e); },
       Nothing, [](MemoryDataSet& t) { t.Next(); }, DataSetState::Browse, 2},
      {"BeforeRefresh", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforeRefresh(e); },
       Nothing, [](MemoryDataSet& t) { t.Refresh(); }, DataSetState::Browse, 2},
      {"BeforeClose", [](MemoryDataSet& t, DataSetNotifyEvent e) { t.SetBeforeClose(e); }, Nothing,
       [](MemoryDataSet& t) { t.Close(); }, DataSetState::Browse, 2},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDataSet table;
    DefineSchedule(table);
    table.Open();
    AddRows(table, {"08:00.00", "10:00.00", "12:00.00"});
    // Row 2 holds 10:00.00, which the Browse cases expect to read back.
    table.SetRecNo(2);
    // prepare runs before the throwing handler is installed, so only the operation itself can
    // trigger the handler.
    c.prepare(table);
    c.install(table, [](DataSet&) { throw std::runtime_error("refused"); });
    // The handler's own exception type reaches the caller unchanged; it is not turned into a
    // DatabaseError.
    EXPECT_THROW(c.operation(table), std::runtime_error);
    EXPECT_EQ(table.State(), c.state_after);
    // No aborted operation may add or remove a stored row.
    EXPECT_EQ(table.RecordCount(), 3);
    // In Edit the record holds unsaved values, so position and value are checked only for Browse
    // cases.
    if (c.state_after == DataSetState::Browse) {
      EXPECT_EQ(table.RecNo(), c.rec_no_after);
      EXPECT_EQ(table.FieldValues("ido").toString(), "10:00.00");
    }
  }
}

TEST(DataSetEvents, ThrowingBeforeOpenLeavesItClosed) {
  MemoryDataSet table;
  DefineSchedule(table);
  table.SetBeforeOpen([](DataSet&) { throw std::runtime_error("refused"); });
  EXPECT_THROW(table.Open(), std::runtime_error);
  // A BeforeOpen that throws leaves both Active false and State Inactive.
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.State(), DataSetState::Inactive);
}

}  // namespace
}  // namespace vov::framework::testing
