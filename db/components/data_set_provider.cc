// The answers a data provider gets: transactions of the dataset's database.

#include "db/components/data_set.h"
#include "db/components/database.h"
#include "db/components/session.h"
#include "db/sessions/local_session.h"

namespace vov {

std::vector<std::string> DataSet::GetDatabaseNameList() const {
  return DBSession().GetDatabaseNames();
}

bool DataSet::ProviderInTransaction() const {
  return handle_ != nullptr && database_ != nullptr && database_->InTransaction();
}

void DataSet::ProviderStartTransaction() {
  // The flag is set before the call so the database is held while the transaction starts. It is
  // cleared again if starting throws, and the error is rethrown.
  SetDBFlag(DatabaseUse::ProviderTransaction, true);
  try {
    database_->StartTransaction();
  } catch (...) {
    SetDBFlag(DatabaseUse::ProviderTransaction, false);
    throw;
  }
}

void DataSet::ProviderEndTransaction(bool commit) {
  // Release clears the flag on every exit, including a null database_ and a commit or rollback
  // that throws.
  struct Release {
    DataSet& data_set;
    ~Release() { data_set.SetDBFlag(DatabaseUse::ProviderTransaction, false); }
  } release{*this};
  if (database_ == nullptr) return;
  if (commit)
    database_->Commit(true);
  else
    database_->Rollback();
}

void DataSet::ProviderReset() {
  // A closed dataset stays closed. Only an open one is reopened.
  if (!Active()) return;
  Close();
  Open();
}

}  // namespace vov
