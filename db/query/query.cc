/*
 * A dataset that runs SQL text through a LocalSQLProcessor. Run prepares on demand, copies the
 * query's parameters into the processor, then opens a cursor or executes. Unless the user prepared
 * explicitly, closing or finishing ExecSQL drops the processor and saves the rows-affected count
 * first. A master data link reruns the open query when its master changes. Parameters not marked
 * bound take the values of same-named master fields.
 */
#include "db/query/query.h"

#include "db/components/database.h"
#include "db/engine/local_cursor.h"
#include "db/framework/field.h"
#include "db/platform/exception.h"
#include "db/query/sql_processor.h"

namespace vov {

namespace {

constexpr int32_t kOpenDataSet = 30141;
constexpr int32_t kNoStatementToPrepare = 30142;
constexpr int32_t kNoStatementToRun = 20034;

}  // namespace

class Query::MasterDataLink : public framework::DataLink {
 public:
  explicit MasterDataLink(Query& query) : query_(query) {}

 protected:
  void ActiveChanged() override {
    // A deactivated master does not trigger a rerun.
    if (Active()) query_.MasterChanged();
  }
  void DataSetChanged() override { query_.MasterChanged(); }
  void DataSetScrolled(int /*distance*/) override { query_.MasterChanged(); }

 private:
  Query& query_;
};

Query::Query(ComponentOwner* owner) : DataSet(owner) {}

Query::~Query() {
  try {
    // The query is closed before the master link and the processor go away, and nothing is allowed
    // to escape the destructor.
    CloseForDestruction();
  } catch (...) {
    // Nobody is left to hear of a failed close.
  }
  master_link_.reset();
  try {
    if (user_prepared_) UnPrepare();
  } catch (...) {
  }
  processor_.reset();
}

void Query::SetSQL(const std::string& text) {
  // Setting the same text again keeps the current prepared state and open result.
  if (text == sql_) return;
  Close();
  UnPrepare();
  sql_ = text;
  sql_binary_.clear();
  if (!param_check_) {
    text_ = sql_;
    return;
  }
  QueryParams fresh;
  // Parameters are rebuilt from the new text. A parameter whose name survives keeps its type,
  // value and bound flag; the others are dropped.
  for (const std::string& name : ScanParamNames(sql_)) {
    fresh.Add(name);
    if (QueryParam* old = params_.FindParam(name)) {
      QueryParam& kept = *fresh.FindParam(name);
      kept.data_type = old->data_type;
      kept.value = old->value;
      kept.bound = old->bound;
    }
  }
  params_ = fresh;
  text_ = sql_;
}

QueryParam& Query::ParamByName(const std::string& name) {
  QueryParam* param = params_.FindParam(name);
  if (param == nullptr) Raise(QString("Parameter '%1' not found").arg(QString::fromStdString(name)));
  return *param;
}

void Query::SetPrepared(bool prepared) {
  if (prepared) {
    Prepare();
  } else {
    UnPrepare();
  }
}

void Query::Prepare() {
  if (Prepared() && user_prepared_) return;
  // The Prepared flag is set before preparing and undone if preparing throws.
  SetDBFlag(DatabaseUse::Prepared, true);
  try {
    PrepareInternal(true);
  } catch (...) {
    SetDBFlag(DatabaseUse::Prepared, false);
    throw;
  }
  user_prepared_ = true;
}

void Query::UnPrepare() {
  PrepareInternal(false);
  if (user_prepared_) {
    user_prepared_ = false;
    SetDBFlag(DatabaseUse::Prepared, false);
  }
}

void Query::PrepareInternal(bool prepare) {
  // With a handle open, preparing throws and unpreparing is deferred.
  if (Handle() != nullptr) {
    if (prepare) {
      throw Exception(kOpenDataSet, "Cannot perform this operation on an open dataset");
    }
    return;  // the open result keeps its processor until the query closes
  }
  if (prepare == Prepared()) return;
  if (prepare) {
    rows_affected_ = -1;
    check_rows_affected_ = true;
    // Text shorter than two characters is refused.
    if (sql_.size() < 2) throw Exception(kNoStatementToPrepare, "No SQL statement available");
    auto processor =
        std::make_unique<LocalSQLProcessor>(StatementEnvironment{GetDatabase(), InMemory()});
    processor->SetRequestLive(request_live_);
    if (maker_lookup_) processor->SetMakerLookup(maker_lookup_);
    processor->PrepareStatement(sql_);
    processor_ = std::move(processor);
  } else {
    // The count is saved before the processor is dropped, so RowsAffected still answers
    // afterwards.
    if (check_rows_affected_) rows_affected_ = static_cast<int32_t>(processor_->RowsAffected());
    processor_.reset();
  }
}

void Query::TakeMasterValues() {
  framework::DataSet* master = master_link_ ? master_link_->DataSetOf() : nullptr;
  if (master == nullptr || !master->Active()) return;
  for (int i = 0; i < params_.Count(); ++i) {
    QueryParam& param = params_.Item(i);
    if (param.bound) continue;
    if (framework::Field* field = master->FindField(QString::fromStdString(param.name))) {
      param.value = field->Value();
    }
    // A null parameter with no type is typed as Integer.
    if (param.IsNull() && param.data_type == framework::FieldKind::Unknown) {
      param.data_type = framework::FieldKind::Integer;
    }
  }
}

LocalCursor* Query::Run(bool open) {
  if (sql_.empty()) throw Exception(kNoStatementToRun, "No SQL statement available");
  PrepareInternal(true);
  TakeMasterValues();
  SQLParams& engine_params = processor_->Params();
  // The engine's parameters are rebuilt on every run, in the order of params_ and with the same
  // names.
  engine_params.Clear();
  for (int i = 0; i < params_.Count(); ++i) {
    const QueryParam& param = params_.Item(i);
    SQLParam* engine_param = engine_params.AddCreated();
    engine_param->Assign(EngineValueOfParam(param), true);
    engine_param->SetName(param.name);
  }
  LocalCursor* cursor = nullptr;
  if (open) {
    cursor = processor_->OpenQuery();
    // The result is read-only if the processor or the database says so.
    SetReadOnly(processor_->ReadOnly() || (GetDatabase() != nullptr && GetDatabase()->ReadOnly()));
  } else {
    processor_->ExecuteQuery();
  }
  // Only an execution without a cursor has its row count saved at unprepare time.
  check_rows_affected_ = cursor == nullptr;
  return cursor;
}

void Query::ExecSQL() {
  if (Active()) throw Exception(kOpenDataSet, "Cannot perform this operation on an open dataset");
  SetDBFlag(DatabaseUse::ExecutingSQL, true);
  // This runs on both success and failure, so the ExecutingSQL flag never stays set.
  auto finish = [this] {
    // The last use of the database unprepares, keeping the count of rows.
    if (!user_prepared_) PrepareInternal(false);
    SetDBFlag(DatabaseUse::ExecutingSQL, false);
  };
  try {
    Run(false);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

int32_t Query::RowsAffected() const {
  return processor_ ? static_cast<int32_t>(processor_->RowsAffected()) : rows_affected_;
}

std::unique_ptr<LocalCursor> Query::CreateHandle() {
  Database* database = GetDatabase();
  const bool silent = database != nullptr && database->SilentMode();
  // Silent mode is forced on during the open and restored to its earlier value on both paths.
  if (database != nullptr) database->SetSilentMode(true);
  LocalCursor* cursor = nullptr;
  try {
    cursor = Run(true);
  } catch (...) {
    if (database != nullptr) database->SetSilentMode(silent);
    // A failed open does not leave an implicit preparation behind.
    if (!user_prepared_) PrepareInternal(false);
    throw;
  }
  if (database != nullptr) database->SetSilentMode(silent);
  // Not owned: DestroyHandle gives it back to the processor.
  return std::unique_ptr<LocalCursor>(cursor);
}

void Query::DestroyHandle(std::unique_ptr<LocalCursor>& handle) {
  // The pointer is released without being deleted, matching the ownership note in CreateHandle.
  static_cast<void>(handle.release());
}

void Query::InternalClose() {
  DataSet::InternalClose();
  if (!user_prepared_) PrepareInternal(false);
}

void Query::Refresh() {
  // An inactive or writable query uses the base refresh. An active read-only one is closed and
  // reopened, which reruns the SQL.
  if (!Active() || !ReadOnly()) {
    DataSet::Refresh();
    return;
  }
  CheckBrowseMode();
  Close();
  Open();
}

framework::DataSource* Query::DataSource() const {
  return master_link_ ? master_link_->DataSourceOf() : nullptr;
}

void Query::SetDataSource(framework::DataSource* source) {
  // This walks up the chain of master queries and raises if it reaches this query. The walk stops
  // at the first master that is not a Query.
  for (framework::DataSource* s = source; s != nullptr;) {
    framework::DataSet* master = s->DataSetOf();
    if (master == this) Raise("Circular datalinks are not allowed");
    auto* query = dynamic_cast<Query*>(master);
    s = query != nullptr ? query->DataSource() : nullptr;
  }
  if (source == nullptr) {
    master_link_.reset();
    return;
  }
  if (!master_link_) master_link_ = std::make_unique<MasterDataLink>(*this);
  master_link_->SetDataSource(source);
}

void Query::GetDetailLinkFields(std::vector<framework::Field*>& master_fields,
                                std::vector<framework::Field*>& detail_fields) const {
  master_fields.clear();
  detail_fields.clear();
  framework::DataSet* master = master_link_ ? master_link_->DataSetOf() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    const QString name = QString::fromStdString(params_.Item(i).name);
    if (framework::Field* field = master->FindField(name)) {
      master_fields.push_back(field);
      detail_fields.push_back(FindField(name));
    }
  }
}

void Query::MasterChanged() {
  framework::DataSet* master = master_link_ ? master_link_->DataSetOf() : nullptr;
  // Nothing happens while the master is in SetKey state or while this query is closed.
  if (master == nullptr || master->State() == framework::DataSetState::SetKey) return;
  if (!Active()) return;
  Close();
  Open();
}

}  // namespace vov
