// The registry of open databases: which object a session gets, when objects come and go, and
// what a failed connect, a disconnect and the questions of a disconnected session leave.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/sessions/support/session_fixture.h"
#include "tests/support/exception_code.h"

namespace vov::testing {
namespace {

// Joins gtest with SessionFixture, which supplies the dir, registry, world, File, FileSession and
// BuiltInSession members used below.
class DatabaseRegistryTest : public ::testing::Test, public SessionFixture {
 protected:
  // Creates the named file in the test folder with a single byte, so the paths and the symlink
  // below point at a real file.
  void Touch(const std::string& name) { std::ofstream(dir.File(name)) << "x"; }
};

TEST_F(DatabaseRegistryTest, BuiltInNamesReachTheirDatabaseInAnyCase) {
  struct Case {
    const char* name;
    bool memory;
  };
  // Each built-in name appears in three spellings, so any case-sensitive match would fail at least
  // one pass.
  for (const Case& k : {Case{"MEMORY", true}, Case{"memory", true}, Case{"Memory", true},
                        Case{"TEMP", false}, Case{"temp", false}, Case{"TeMp", false}}) {
    SCOPED_TRACE(k.name);
    auto session = BuiltInSession(k.name);
    // Even a file name beside it does not make it a file's session.
    session->SetDatabaseFileName(dir.File(k.name));
    // The test compares addresses, so the session must get the registry's own object, not merely
    // an equal one.
    DatabaseData& expected = k.memory ? registry.MemoryDatabase() : registry.TemporaryDatabase();
    // Each pass deletes its table at the end, so every pass starts empty; without that, the second
    // "memory" spelling would find the first pass's T.
    EXPECT_FALSE(session->TableExists("T"));
    EXPECT_TRUE(session->GetTablesList().empty());
    session->SetConnected(true);
    EXPECT_EQ(session->GetDatabaseData(), &expected);
    // The one session connected to a built-in database gets slot 0.
    EXPECT_EQ(session->SessionID(), 0);
    EXPECT_EQ(registry.SessionCount(expected), 1u);
    TableFixture::Create(*session);
    // The questions a disconnected session asks reach the same database as a connection.
    auto other = BuiltInSession(k.name);
    // The lookup asks for "t" but the list reports "T": lookup ignores case, and listing gives the
    // stored name.
    EXPECT_TRUE(other->TableExists("t"));
    EXPECT_EQ(other->GetTablesList(), std::vector<std::string>{"T"});
    TableFixture::Open(*session)->DeleteTable();
    session->SetConnected(false);
    // Disconnecting drops the pointer, returns the slot to -1 and the session count to 0, but
    // keeps the database registered.
    EXPECT_EQ(session->GetDatabaseData(), nullptr);
    EXPECT_EQ(session->SessionID(), -1);
    EXPECT_EQ(registry.SessionCount(expected), 0u);
  }
  // All six passes leave just the two built-in databases registered.
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  // No object came from the disk factory, so the file names set on these sessions never reached
  // it.
  EXPECT_TRUE(world.made.empty());
}

TEST_F(DatabaseRegistryTest, FilesMatchByCanonicalPathCaseSensitively) {
  Touch("a.vov");
  Touch("A.vov");
  // The folder is made so that the sub/.. paths below pass through a real directory.
  std::filesystem::create_directory(dir.File("sub"));
  std::filesystem::create_symlink(dir.File("a.vov"), dir.File("link.vov"));
  auto first = FileSession("a.vov");
  first->SetConnected(true);
  // The factory is asked once and receives the resolved path, not the name the session was given.
  ASSERT_EQ(world.made.size(), 1u);
  EXPECT_EQ(world.made[0].database_file_name, Canonical("a.vov"));

  // Each spelling resolves to a.vov: "." entries, ".." back out of sub, and the symlink.
  for (const char* same : {"./a.vov", "sub/../a.vov", "sub/./../a.vov", "link.vov"}) {
    SCOPED_TRACE(same);
    auto session = FileSession(same);
    session->SetConnected(true);
    EXPECT_EQ(session->GetDatabaseData(), first->GetDatabaseData());
  }
  // A path relative to the working folder names the same file.
  const auto cwd = std::filesystem::current_path();
  // Changes the process's working folder. The inner scope ends the session before the folder is
  // restored, so later tests see the original folder.
  std::filesystem::current_path(dir.Path());
  {
    // Built by hand so its file name stays the bare relative "a.vov".
    LocalSession relative(registry);
    relative.SetDatabaseName("DB");
    relative.SetDatabaseFileName("a.vov");
    relative.SetConnected(true);
    EXPECT_EQ(relative.GetDatabaseData(), first->GetDatabaseData());
  }
  std::filesystem::current_path(cwd);
  // Still one object: the connections above all shared it.
  EXPECT_EQ(world.made.size(), 1u);

  // Another case is another file here.
  auto upper = FileSession("A.vov");
  upper->SetConnected(true);
  EXPECT_NE(upper->GetDatabaseData(), first->GetDatabaseData());
  EXPECT_EQ(world.made.size(), 2u);
  // Four databases: the two built-ins plus a.vov and A.vov.
  EXPECT_EQ(registry.DatabaseCount(), 4u);
}

TEST_F(DatabaseRegistryTest, SessionNamesTellApartObjectsOfOneFile) {
  auto a = FileSession("db.vov", "Alpha", true);
  // "ALPHA" matches "Alpha", so database names compare without case.
  auto a_again = FileSession("db.vov", "ALPHA", true);
  auto b = FileSession("db.vov", "Beta", true);
  for (auto* s : {a.get(), a_again.get(), b.get()}) s->SetConnected(true);
  EXPECT_EQ(a->GetDatabaseData(), a_again->GetDatabaseData());
  EXPECT_NE(a->GetDatabaseData(), b->GetDatabaseData());
  // Two objects: one for Alpha and ALPHA, one for Beta.
  EXPECT_EQ(world.live_objects, 2);
  // Multi-user sessions get slots of their own.
  EXPECT_EQ(a->SessionID(), 0);
  // Slots go out in connection order on the shared object.
  EXPECT_EQ(a_again->SessionID(), 1);
  EXPECT_EQ(registry.SessionCount(*a->GetDatabaseData()), 2u);
}

TEST_F(DatabaseRegistryTest, FirstConnectionOpensLastDisconnectionCloses) {
  File("db.vov").repair_needed = true;
  auto a = FileSession("db.vov");
  auto b = FileSession("db.vov");
  a->SetMaxSessionCount(77);
  a->SetConnected(true);
  // open_count stays at 1 after the repeated connect.
  a->SetConnected(true);  // nothing when connected already
  FakeFile& file = File("db.vov");
  EXPECT_EQ(file.open_count, 1);
  // Only the session that opened the file sees the repair flag; b, joining the open object,
  // reports false.
  EXPECT_TRUE(a->RepairNeeded());
  // The file's values win over the session's.
  EXPECT_EQ(a->PageSize(), 8192);
  EXPECT_EQ(a->MaxSessionCount(), 10);
  // The factory still received the session's 77 when it made the object.
  EXPECT_EQ(world.made[0].max_session_count, 77);
  b->SetConnected(true);
  EXPECT_FALSE(b->RepairNeeded());
  EXPECT_EQ(file.open_count, 1);
  // Counts both sessions on the file.
  EXPECT_EQ(b->GetDBFileConnectionsCount(), 2);
  a->SetConnected(false);
  a->SetConnected(false);  // nothing when disconnected already
  // After a leaves, b keeps the file open and the object alive.
  EXPECT_TRUE(file.open);
  EXPECT_EQ(world.live_objects, 1);
  b->SetConnected(false);
  // The last disconnect closes the file once, destroys the object, and leaves only the built-ins
  // registered.
  EXPECT_FALSE(file.open);
  EXPECT_EQ(file.close_count, 1);
  EXPECT_EQ(world.live_objects, 0);
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  EXPECT_EQ(b->GetDBFileConnectionsCount(), 0);
  // A new connection opens the file again, in a new object.
  a->SetConnected(true);
  EXPECT_EQ(file.open_count, 2);
  // made grows to 2, so the object was rebuilt rather than reused.
  EXPECT_EQ(world.made.size(), 2u);
}

TEST_F(DatabaseRegistryTest, TableQueriesOfDisconnectedSessionsLeaveNothingRegistered) {
  File("db.vov").stored_tables = {"LISTA"};
  auto session = FileSession("db.vov");
  EXPECT_EQ(session->GetTablesList(), std::vector<std::string>{"LISTA"});
  EXPECT_TRUE(session->TableExists("LISTA"));
  EXPECT_FALSE(session->TableExists("OTHER"));
  // The file was opened only for the question and then dropped: two databases, no live object,
  // file closed, session still disconnected.
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  EXPECT_EQ(world.live_objects, 0);
  EXPECT_FALSE(File("db.vov").open);
  EXPECT_FALSE(session->Connected());

  // A question that fails leaves nothing either.
  File("db.vov").fail_open_code = 30010;
  // CodeOf returns the error code the lambda throws.
  EXPECT_EQ(CodeOf([&] { session->GetTablesList(); }), 30010);
  File("db.vov").fail_open_code = 30010;
  EXPECT_EQ(CodeOf([&] { session->TableExists("LISTA"); }), 30010);
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  EXPECT_EQ(world.live_objects, 0);

  // With the file open, the question goes to the open object, which stays.
  auto connected = FileSession("db.vov");
  connected->SetConnected(true);
  // Remember the counts so the next question can be shown to make and open nothing.
  const size_t made = world.made.size();
  const int32_t opened = File("db.vov").open_count;
  EXPECT_TRUE(session->TableExists("LISTA"));
  EXPECT_EQ(world.made.size(), made);
  EXPECT_EQ(File("db.vov").open_count, opened);
  // Three databases: the built-ins plus db.vov held by connected.
  EXPECT_EQ(registry.DatabaseCount(), 3u);
  EXPECT_TRUE(connected->Connected());
  // A connected session asks the database it holds, whatever file it names now.
  connected->SetDatabaseFileName(dir.File("other.vov"));
  EXPECT_EQ(connected->GetTablesList(), std::vector<std::string>{"LISTA"});
  EXPECT_EQ(world.made.size(), made);
}

TEST_F(DatabaseRegistryTest, FailedConnectLeavesNothingConnected) {
  File("enc.vov").encrypted = true;
  File("enc.vov").password = "secret";
  File("missing.vov").exists = false;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<LocalSession>()> make;
    std::function<void()> arrange;
    int32_t code;
  };
  // The holder opens enc.vov first with the right password, so several cases below meet the file
  // already open.
  auto holder = FileSession("enc.vov", "", true);
  holder->SetPassword({"secret", CryptoAlgorithm::Rijndael_128});
  holder->SetConnected(true);
  const int32_t holder_id = holder->SessionID();
  auto* holder_data = holder->GetDatabaseData();
  // Cases run in order and their arrange steps carry over: the read failure set for one case is
  // cleared by the next, and the factory failure is cleared by the "no file name" case.
  std::vector<Case> cases = {
      {"no file", [&] { return FileSession("missing.vov"); }, [] {}, 30001},
      {"wrong password on first open", [&] { return FileSession("enc.vov", "other"); }, [] {},
       30445},
      {"wrong password while open",
       [&] {
         auto s = FileSession("enc.vov", "", true);
         s->SetPassword({"guess", CryptoAlgorithm::Rijndael_128});
         return s;
       },
       [] {}, 20298},
      {"other mode while open",
       [&] {
         auto s = FileSession("enc.vov", "", false);
         s->SetPassword({"secret", CryptoAlgorithm::Rijndael_128});
         return s;
       },
       [] {}, 20235},
      {"file values unreadable after joining",
       [&] {
         auto s = FileSession("enc.vov", "", true);
         s->SetPassword({"secret", CryptoAlgorithm::Rijndael_128});
         return s;
       },
       [&] { File("enc.vov").fail_read_code = 30004; }, 30004},
      {"factory refuses", [&] { return FileSession("new.vov"); },
       [&] {
         File("enc.vov").fail_read_code = 0;
         world.fail_factory_code = 30002;
       },
       30002},
      {"no file name",
       [&] {
         auto s = FileSession("x");
         // Clears the name FileSession set, leaving no file to open.
         s->SetDatabaseFileName("");
         return s;
       },
       [&] { world.fail_factory_code = 0; }, 20093},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    auto session = k.make();
    // The object count before the attempt; a failure may make at most one new object, checked
    // below.
    const int32_t made = world.made.size();
    EXPECT_EQ(CodeOf([&] { session->SetConnected(true); }), k.code);
    EXPECT_FALSE(session->Connected());
    EXPECT_EQ(session->GetDatabaseData(), nullptr);
    EXPECT_EQ(session->SessionID(), -1);
    EXPECT_FALSE(session->SuppressDBHeaderErrors());
    // Disconnecting it is harmless and touches nobody else's slot.
    session->SetConnected(false);
    // Three databases and one live object: any object a failure made was freed, and only the
    // holder's remains.
    EXPECT_EQ(registry.DatabaseCount(), 3u);
    EXPECT_EQ(world.live_objects, 1);
    EXPECT_LE(world.made.size(), static_cast<size_t>(made) + 1);
  }
  // The session that held the file is untouched.
  EXPECT_EQ(holder->SessionID(), holder_id);
  EXPECT_EQ(holder->GetDatabaseData(), holder_data);
  EXPECT_EQ(registry.SessionCount(*holder_data), 1u);
  // Only the holder's slot stays taken, so failed joins gave back any slot they took.
  EXPECT_EQ(File("enc.vov").taken_slots, std::set<int32_t>{holder_id});
  EXPECT_EQ(File("enc.vov").open_count, 1);
  EXPECT_TRUE(File("enc.vov").open);
  // The right password joins.
  auto right = FileSession("enc.vov", "", true);
  right->SetPassword({"secret", CryptoAlgorithm::Rijndael_128});
  right->SetConnected(true);
  // The right password joins the holder's object rather than opening a new one.
  EXPECT_EQ(right->GetDatabaseData(), holder_data);
}

TEST_F(DatabaseRegistryTest, WithoutDiskFactoryFilesCannotBeOpened) {
  // A default-made registry with no disk factory; connect, list and create all throw the same
  // code.
  DatabaseRegistry bare;
  LocalSession session(bare);
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(dir.File("db.vov"));
  for (auto& call : std::vector<std::function<void()>>{[&] { session.SetConnected(true); },
                                                       [&] { session.GetTablesList(); },
                                                       [&] { session.CreateDatabase(); }})
    EXPECT_EQ(CodeOf(call), 20094);
  // The two built-ins exist from construction even though no file was ever opened.
  EXPECT_EQ(bare.DatabaseCount(), 2u);
  EXPECT_FALSE(session.Connected());
}

TEST_F(DatabaseRegistryTest, CreateDatabaseRefusesOpenDatabasesAndFreesItsObject) {
  auto creator = FileSession("new.vov");
  creator->SetMaxSessionCount(3);
  creator->SetPassword({"pw", CryptoAlgorithm::Blowfish});
  // The session's max count and password are written to the new file, and afterwards no object
  // stays live.
  creator->CreateDatabase();
  EXPECT_EQ(world.live_objects, 0);
  EXPECT_EQ(registry.DatabaseCount(), 2u);
  EXPECT_EQ(File("new.vov").max_session_count, 3);
  EXPECT_TRUE(File("new.vov").encrypted);

  creator->SetConnected(true);
  // "./new.vov" resolves to the file creator holds open, so creating it is refused; the built-in
  // memory database is refused with the same code.
  auto again = FileSession("./new.vov");
  again->SetPassword({"pw", CryptoAlgorithm::Blowfish});
  EXPECT_EQ(CodeOf([&] { again->CreateDatabase(); }), 20092);
  EXPECT_EQ(CodeOf([&] { BuiltInSession("memory")->CreateDatabase(); }), 20092);
  EXPECT_EQ(world.live_objects, 1);

  // A failed create frees its object too.
  File("broken.vov").fail_open_code = 30003;
  // The temporary session lives only for the lambda; the failed create still leaves no object
  // behind.
  EXPECT_EQ(CodeOf([&] { FileSession("broken.vov")->CreateDatabase(); }), 30003);
  EXPECT_EQ(world.live_objects, 1);
  // Three databases: the built-ins plus creator's new.vov.
  EXPECT_EQ(registry.DatabaseCount(), 3u);
}

TEST_F(DatabaseRegistryTest, DiskOnlyOperationsReachTheDiskObjectOnly) {
  auto file = FileSession("db.vov");
  file->SetConnected(true);
  file->SetSuppressDBHeaderErrors(true);
  EXPECT_TRUE(file->SuppressDBHeaderErrors());
  // Truncation reaches the fake file behind the disk object.
  file->TruncateDatabase();
  EXPECT_EQ(File("db.vov").truncate_count, 1);
  auto memory = BuiltInSession("MEMORY");
  memory->SetConnected(true);
  memory->SetSuppressDBHeaderErrors(true);
  // On the memory database the header-error setting does not stick.
  EXPECT_FALSE(memory->SuppressDBHeaderErrors());
  memory->TruncateDatabase();
  // The disk-only calls below throw nothing on the memory database, and its session stays
  // connected.
  EXPECT_EQ(memory->GetDBFileConnectionsCount(), 0);
  memory->FlushBuffers();
  memory->DeleteDatabase();
  memory->RenameDatabase("x");
  EXPECT_TRUE(memory->Connected());
}

// The process's registry holds the memory and temporary databases from the start, and
// sessions made without a registry join it.
TEST(ProcessDatabaseRegistryTest, HoldsMemoryAndTempAndTakesDefaultSessions) {
  // Every call returns the same registry object.
  DatabaseRegistry& registry = DatabaseRegistry::Instance();
  EXPECT_EQ(&registry, &DatabaseRegistry::Instance());
  EXPECT_EQ(registry.MemoryDatabase().DatabaseName(), "MEMORY");
  EXPECT_EQ(registry.TemporaryDatabase().DatabaseName(), "TEMP");
  // Made without a registry, so it joins the process's registry; "Temp" matches TEMP without case.
  LocalSession session;
  session.SetDatabaseName("Temp");
  session.SetConnected(true);
  EXPECT_EQ(session.GetDatabaseData(), &registry.TemporaryDatabase());
  EXPECT_EQ(registry.SessionCount(registry.TemporaryDatabase()), 1u);
  // Its temporary tables index in B-trees of their own pages.
  TableFixture::Create(session, "#SORT");
  auto c = TableFixture::Open(session, "BY_NAME", "#SORT");
  // Names go in out of order and read back sorted through the BY_NAME index; Insert returns 0 when
  // it succeeds.
  for (const char* name : {"b", "c", "a"}) ASSERT_EQ(TableFixture::Insert(*c, name), 0);
  EXPECT_EQ(TableFixture::Names(*c), (std::vector<std::string>{"a", "b", "c"}));
  // Dropping the table keeps the process-wide TEMP database empty for the other tests.
  c->DeleteTable();
  session.SetConnected(false);
  EXPECT_EQ(registry.SessionCount(registry.TemporaryDatabase()), 0u);
}

}  // namespace
}  // namespace vov::testing
