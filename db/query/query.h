#pragma once
// The query component: a dataset over the result of SQL text. It keeps the text and its
// ":name" parameters (bound by the program or taken from a master dataset), prepares the text in
// an SQL processor, and either runs it for its effect (ExecSQL) or opens the last statement's
// result as its records, editable when the result is live.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/data_set.h"
#include "db/framework/data_source.h"
#include "db/query/query_params.h"
#include "db/query/sql_statement_kinds.h"

namespace vov {

class SQLProcessor;

class Query : public DataSet {
 public:
  // `owner` (may be null) is handed to the session when a database component is looked for.
  explicit Query(ComponentOwner* owner = nullptr);
  ~Query() override;

  // The SQL text, lines joined by "\n". Changing it closes and unprepares the query and, with
  // ParamCheck, reads its parameters again (values of parameters that keep their names stay).
  const std::string& SQL() const { return sql_; }
  void SetSQL(const std::string& text);
  // The text as read for parameters.
  const std::string& Text() const { return text_; }
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool check) { param_check_ = check; }
  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool request_live) { request_live_ = request_live; }
  // Binary SQL kept with a stored form; dropped whenever the text changes.
  const QByteArray& SQLBinary() const { return sql_binary_; }
  void SetSQLBinary(const QByteArray& data) { sql_binary_ = data; }

  QueryParams& Params() { return params_; }
  int ParamCount() const { return params_.Count(); }
  // "Parameter '<name>' not found" when the text has none of that name.
  QueryParam& ParamByName(const std::string& name);

  bool Prepared() const { return processor_ != nullptr; }
  void SetPrepared(bool prepared);
  // Holds the database while prepared.
  void Prepare();
  void UnPrepare();
  // Runs the text for its effect; the query must be closed. Afterwards it is unprepared again
  // unless the program prepared it.
  void ExecSQL();
  // Rows the last run changed; -1 before any statement ran.
  int32_t RowsAffected() const;
  SQLProcessor* StmtHandle() const { return processor_.get(); }
  // Where the statement objects come from (every kind the engine has unless told otherwise);
  // in force from the next preparation.
  void SetStatementMakers(std::function<StatementMaker(StatementKind)> lookup) {
    maker_lookup_ = std::move(lookup);
  }

  // A master whose fields give the values of the parameters the program left unbound; the query
  // opens again whenever the master moves. "Circular datalinks are not allowed" when the
  // master leads back here.
  framework::DataSource* DataSource() const;
  void SetDataSource(framework::DataSource* source);
  // For each parameter named like a field of the master: that field, and this query's field of
  // the name (or null when the result has none).
  void GetDetailLinkFields(std::vector<framework::Field*>& master_fields,
                           std::vector<framework::Field*>& detail_fields) const;

  // A read-only result is read again by running the text again; a live one is refreshed in
  // place like any dataset.
  void Refresh();

  bool IsQueryDataSet() const override { return true; }

  // Provider answers (query_provider.cc). Execute runs ExecSQL; a non-empty command text
  // becomes the SQL text; parameters given are assigned to Params (by name, else by position)
  // and the query is closed in any case.
  struct ProviderParam {
    std::string name;
    QVariant value;
  };
  void ProviderExecute();
  QueryParams& ProviderParams() { return params_; }
  void ProviderSetCommandText(const std::string& text);
  void ProviderSetParams(const std::vector<ProviderParam>& params);
  // The table the SQL text reads from: the first name after its first FROM ("" when none).
  std::string ProviderTableName() const;
  // The order the SQL text's ORDER BY asks for, as ";"-separated column names ("" when none).
  std::string DefaultOrderFields() const;

 protected:
  std::unique_ptr<LocalCursor> CreateHandle() override;
  // The processor owns the result cursor: closing only lets go of it.
  void DestroyHandle(std::unique_ptr<LocalCursor>& handle) override;
  void InternalClose() override;

 private:
  class MasterDataLink;

  void PrepareInternal(bool prepare);
  // Prepares, binds the parameters and runs; the result cursor when `open`.
  LocalCursor* Run(bool open);
  void TakeMasterValues();
  void MasterChanged();

  std::string sql_;
  std::string text_;
  QByteArray sql_binary_;
  QueryParams params_;
  bool param_check_ = true;
  bool request_live_ = false;
  bool user_prepared_ = false;       // Prepare holds the database until UnPrepare
  bool check_rows_affected_ = false;  // the last run gave no cursor: keep its count
  int32_t rows_affected_ = -1;
  std::function<StatementMaker(StatementKind)> maker_lookup_;  // empty: MakerOf
  std::unique_ptr<SQLProcessor> processor_;
  std::unique_ptr<MasterDataLink> master_link_;
};

}  // namespace vov
