/*
 * Opens the test dataset's cursor over its named table in the engine session and applies the
 * stored index name, whether it is set before the dataset opens or while it is open.
 */
#include "tests/components/support/table_data_set.h"

#include "db/sessions/local_session.h"

namespace vov::testing {

void TableDataSet::SetIndexName(const std::string& name) {
  index_name_ = name;
  // With no handle yet, the name is only stored; CreateHandle applies it when the dataset opens.
  if (Handle() != nullptr) SwitchToIndex(name);
}

std::unique_ptr<LocalCursor> TableDataSet::CreateHandle() {
  LocalSession& session = EngineSession();
  auto cursor = std::make_unique<LocalCursor>(*session.GetDatabaseData(), session, table_name_);
  cursor->OpenTableByFieldDefs();
  if (!index_name_.empty()) cursor->SetIndexName(index_name_);
  return cursor;
}

}  // namespace vov::testing
