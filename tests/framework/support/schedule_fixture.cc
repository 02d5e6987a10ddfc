/*
 * Provides the shared fixtures for the framework tests. DefineSchedule lays out the schedule
 * table, and AddRows and TimesInOrder fill it and read it back through the DataSet cursor.
 * EventLog joins a DataSource, a private DataLink and every Before/After dataset callback into one
 * string vector. Events pile up in call order until Take hands them over and empties the log.
 * BufferingLink attaches through its own DataSource, then asks for its buffer size.
 */
#include "tests/framework/support/schedule_fixture.h"

namespace vov::framework::testing {

void DefineSchedule(MemoryDataSet& table) {
  table.AddFieldDef(FieldKind::AutoInc, "kod");
  table.AddFieldDef(FieldKind::String, "ido", 20);
  table.AddFieldDef(FieldKind::String, "utvonal", 200);
  table.AddFieldDef(FieldKind::String, "vege", 1, false, QString("N"));
  // Indexing on ido is what makes TimesInOrder return times sorted rather than in insert order.
  table.SetIndexFieldNames("ido");
}

void AddRows(DataSet& table, const QStringList& times) {
  for (const QString& time : times) {
    table.Insert();
    // Only ido and utvonal are set, so each row takes the "N" default for vege and a generated
    // kod.
    table.SetFieldValues("ido", time);
    table.SetFieldValues("utvonal", time + ".mp3");
    table.Post();
  }
}

QStringList TimesInOrder(DataSet& table) {
  QStringList times;
  // Starts from First, so any earlier cursor position is lost.
  for (table.First(); !table.Eof(); table.Next()) times << table.FieldValues("ido").toString();
  return times;
}

// Turns each DataLink notification into a "link:" string in the owner's vector, so link and
// dataset events interleave in the order they happened.
class EventLog::Link : public DataLink {
 public:
  explicit Link(std::vector<std::string>* events) : events_(events) {}

 protected:
  void ActiveChanged() override { events_->push_back("link:ActiveChanged"); }
  void DataSetChanged() override { events_->push_back("link:DataSetChanged"); }
  void DataSetScrolled(int) override { events_->push_back("link:DataSetScrolled"); }
  void EditingChanged() override { events_->push_back("link:EditingChanged"); }
  void RecordChanged(Field* field) override {
    // With a field the entry names it, as in "link:RecordChanged:ido"; with null it is just
    // "link:RecordChanged".
    events_->push_back("link:RecordChanged" +
                       (field ? ":" + field->FieldName().toStdString() : std::string()));
  }

 private:
  // Borrowed from EventLog; events_ is declared before link_ there, so it is destroyed after the
  // link that writes to it.
  std::vector<std::string>* events_;
};

EventLog::EventLog(DataSet& table) : source_(&table), link_(std::make_unique<Link>(&events_)) {
  // The link listens through source_, which already points at the table.
  link_->SetDataSource(&source_);
  // Each handler captures this and a literal name, so every callback appends exactly that name.
  const auto record = [this](const char* name) {
    return [this, name](DataSet&) { events_.push_back(name); };
  };
  table.SetBeforeOpen(record("BeforeOpen"));
  table.SetAfterOpen(record("AfterOpen"));
  table.SetBeforeClose(record("BeforeClose"));
  table.SetAfterClose(record("AfterClose"));
  table.SetBeforeInsert(record("BeforeInsert"));
  table.SetAfterInsert(record("AfterInsert"));
  table.SetBeforeEdit(record("BeforeEdit"));
  table.SetAfterEdit(record("AfterEdit"));
  table.SetBeforePost(record("BeforePost"));
  table.SetAfterPost(record("AfterPost"));
  table.SetBeforeCancel(record("BeforeCancel"));
  table.SetAfterCancel(record("AfterCancel"));
  table.SetBeforeDelete(record("BeforeDelete"));
  table.SetAfterDelete(record("AfterDelete"));
  table.SetBeforeScroll(record("BeforeScroll"));
  table.SetAfterScroll(record("AfterScroll"));
  table.SetBeforeRefresh(record("BeforeRefresh"));
  table.SetAfterRefresh(record("AfterRefresh"));
  table.SetOnNewRecord(record("OnNewRecord"));
}

EventLog::~EventLog() = default;

std::vector<std::string> EventLog::Take() {
  std::vector<std::string> taken;
  // Swapping with an empty vector returns the events and leaves the log empty in one step.
  taken.swap(events_);
  return taken;
}

BufferingLink::BufferingLink(DataSet& table, int count) : source_(&table) {
  SetDataSource(&source_);
  // The buffer count is set after the source, so the dataset behind it is already known when the
  // request is made.
  SetBufferCount(count);
}

}  // namespace vov::framework::testing
