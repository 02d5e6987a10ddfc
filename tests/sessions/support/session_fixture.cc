/*
 * Builds sessions and a small two-field table for the session tests. The constructor gives the
 * registry the factory of the fixture's FakeDiskWorld, so file sessions made through this registry
 * are served by fake objects, and relative file names are resolved inside dir. TableFixture
 * creates the table with an auto-increment ID, a NAME string and the indexes BY_ID (unique) and
 * BY_NAME. It then opens cursors on an index or in stored order, inserts rows, and reads one
 * column of every row by scanning from the first record.
 */
#include "tests/sessions/support/session_fixture.h"

#include "db/engine/variant.h"

namespace vov::testing {

SessionFixture::SessionFixture() { registry.SetDiskDatabaseFactory(world.Factory()); }

std::unique_ptr<LocalSession> SessionFixture::BuiltInSession(const std::string& database_name) {
  auto session = std::make_unique<LocalSession>(registry);
  session->SetDatabaseName(database_name);
  return session;
}

std::unique_ptr<LocalSession> SessionFixture::FileSession(const std::string& file_name,
                                                          const std::string& session_name,
                                                          bool multi_user) {
  auto session = std::make_unique<LocalSession>(registry);
  session->SetDatabaseName("DB");
  // An empty or absolute name is kept as given; any other name is placed inside dir.
  session->SetDatabaseFileName(file_name.empty() || file_name[0] == '/' ? file_name
                                                                        : dir.File(file_name));
  session->SetSessionName(session_name);
  session->SetMultiUser(multi_user);
  return session;
}

std::string SessionFixture::Canonical(const std::string& file_name) const {
  // Relative names are resolved as FileSession resolves them before being made canonical.
  return DatabaseRegistry::CanonicalFileName(file_name[0] == '/' ? file_name : dir.File(file_name));
}

void TableFixture::Create(LocalSession& session, const std::string& table_name) {
  FieldDefs fields;
  auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
    FieldDef* f = fields.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, size);
  };
  // ID is field 0 and NAME is field 1; Insert, Names and Ids read and write them by these
  // positions.
  add("ID", AdvancedFieldType::AutoIncInteger, 0);
  add("NAME", AdvancedFieldType::String, 20);
  fields.RecalcFieldOffsets();
  IndexDefs indexes;
  ConstraintDefs constraints;
  // The table is created in design mode without indexes. Each index is then added separately on
  // one column, ascending, with "CASE" passed as is, and the cursor is closed.
  LocalCursor creator(*session.GetDatabaseData(), session, table_name);
  creator.SetDesignMode(true);
  creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
  auto index = [&](const char* name, const char* column, bool unique) {
    IndexDef def;
    def.SetName(name);
    def.AssignByNames({column}, {"ASC"}, {"CASE"});
    def.SetUnique(unique);
    creator.AddIndex(def);
  };
  index("BY_ID", "ID", true);
  index("BY_NAME", "NAME", false);
  creator.CloseTable();
}

std::unique_ptr<LocalCursor> TableFixture::Open(LocalSession& session, const std::string& index,
                                                const std::string& table_name) {
  auto cursor = std::make_unique<LocalCursor>(*session.GetDatabaseData(), session, table_name);
  cursor->OpenTableByFieldDefs();
  // With an empty index name the cursor keeps the order it was opened in.
  if (!index.empty()) cursor->SetIndexName(index);
  return cursor;
}

int32_t TableFixture::Insert(LocalCursor& cursor, const std::string& name,
                             std::optional<int32_t> id) {
  cursor.InternalInsert();
  // ID is written only when one is given; otherwise the auto-increment field supplies it.
  if (id) {
    Variant v;
    v.SetAsInteger(*id);
    cursor.SetFieldValue(v, 0, true);
  }
  Variant text;
  text.SetAsAnsiString(name);
  cursor.SetFieldValue(text, 1, true);
  cursor.InternalPost(true);
  const int32_t code = cursor.ErrorCode();
  // A failed post is cancelled so the cursor does not stay in insert mode; the caller gets the
  // error code, and 0 means the row was posted.
  if (code != 0) cursor.InternalCancel(true);
  return code;
}

std::vector<std::string> TableFixture::Names(LocalCursor& cursor) {
  std::vector<std::string> out;
  // The scan starts at the first record and steps with Next until a result other than OK; a Null
  // name is returned as an empty string.
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
    Variant v;
    cursor.GetFieldValue(v, 1, true);
    out.push_back(v.IsNull() ? std::string() : v.AsAnsiString());
  }
  return out;
}

std::vector<int32_t> TableFixture::Ids(LocalCursor& cursor) {
  std::vector<int32_t> out;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK) {
    Variant v;
    cursor.GetFieldValue(v, 0, true);
    // A Null ID is returned as -1.
    out.push_back(v.IsNull() ? -1 : v.AsInteger());
  }
  return out;
}

}  // namespace vov::testing
