// Random tables and random SELECTs whose meaning SQL fixes (WHERE with NULLs, joins, grouping,
// DISTINCT, set operations, subqueries) answered here and by SQLite: the same rows. A short run
// by default; VOV_SELECT_SQLITE_QUERIES sets the number of queries for a long one and
// VOV_SELECT_SQLITE_SEED the seed.

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "db/platform/exception.h"
#include "tests/query/support/select_fixture.h"

namespace vov::testing {
namespace {

// A cell as both sides print it: NULL, a number in one form, or the text.
std::string Normal(const std::string& cell, bool null) {
  // The flag comes from the caller: SQLite's column type on one side, and on ours a cell whose
  // text is exactly "NULL".
  if (null) return "NULL";
  char* end = nullptr;
  // strtod must use up the whole non-empty cell for it to count as a number, so "3" and "3.0" both
  // become "3", while "a" or "2b" stay text.
  const double d = std::strtod(cell.c_str(), &end);
  if (!cell.empty() && end && *end == '\0') {
    char text[64];
    // %.6g prints integers and whole reals alike. A SUM of 12 from one engine and 12.0 from the
    // other therefore compare equal.
    std::snprintf(text, sizeof text, "%.6g", d);
    return text;
  }
  return cell;
}

// Holds two engines side by side: SelectTest's database and an in-memory SQLite connection per
// test. Both loads the same table into each. Lite and Ours run one SQL text and return its rows
// normalized and sorted, so the test compares them as multisets.
class SQLSelectSQLiteTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    // ":memory:" gives every test a fresh, empty SQLite database, so tables never carry over
    // between tests.
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(lite_);
    SelectTest::TearDown();
  }

  void Both(const std::string& name, const Columns& columns, const TextRows& rows) {
    MakeTable(name, columns, rows);
    // Each column spec is NAME:kind, and only a last character S gives TEXT. For example, {"K:I",
    // "S:S"} gives CREATE TABLE A(K INTEGER, S TEXT).
    std::string create = "CREATE TABLE " + name + "(";
    for (size_t k = 0; k < columns.size(); ++k) {
      const std::string& c = columns[k];
      create += (k ? ", " : "") + c.substr(0, c.find(':')) +
                (c.back() == 'S' ? " TEXT" : " INTEGER");
    }
    Exec(create + ")");
    for (const auto& row : rows) {
      std::string insert = "INSERT INTO " + name + " VALUES (";
      for (size_t k = 0; k < row.size(); ++k) {
        // Text cells are quoted, but a "NULL" cell stays bare so SQLite stores a real NULL.
        // Numbers go in as written, so "3" becomes 3.
        const bool text = columns[k].back() == 'S' && row[k] != "NULL";
        insert += (k ? ", " : "") + (text ? "'" + row[k] + "'" : row[k]);
      }
      Exec(insert + ")");
    }
  }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    // ASSERT inside a void helper only leaves Exec. The failure is still recorded, with SQLite's
    // message after the statement.
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
  }
  // A prepare failure records a failure and returns no rows. Otherwise each row's cells are
  // normalized and joined with '|', the same form Ours builds. Rows are sorted because SQL fixes
  // no order without ORDER BY.
  std::vector<std::string> Lite(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(lite_);
      return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int k = 0; k < sqlite3_column_count(statement); ++k) {
        // sqlite3_column_text gives a null pointer for a NULL value. An empty string stands in
        // then, and the SQLITE_NULL type decides the output.
        const unsigned char* text = sqlite3_column_text(statement, k);
        if (k) row += "|";
        row += Normal(text ? reinterpret_cast<const char*>(text) : "",
                      sqlite3_column_type(statement, k) == SQLITE_NULL);
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Run gives each row as '|'-joined text. Every cell is cut out and passed through Normal, so
  // "3.0|NULL|b" becomes "3|NULL|b", matching Lite's form.
  std::vector<std::string> Ours(const std::string& sql) {
    std::vector<std::string> rows;
    for (const std::string& row : Run(sql).rows) {
      std::string normal;
      size_t start = 0;
      while (true) {
        const size_t bar = row.find('|', start);
        // For the last cell bar is npos, and substr with npos as its length takes the rest of the
        // row.
        const std::string cell = row.substr(start, bar == std::string::npos ? bar : bar - start);
        // start is 0 only for the first cell, so the separator goes between cells and never before
        // the first.
        if (start) normal += "|";
        normal += Normal(cell, cell == "NULL");
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      rows.push_back(normal);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* lite_ = nullptr;
};

// Builds random SELECT text from its own mt19937, so a seed always yields the same queries.
// Constants are 0 to 4 and the letters a to c, the ranges RandomRows fills the tables with, so
// comparisons both hit and miss.
class QueryMaker {
 public:
  explicit QueryMaker(uint32_t seed) : rng_(seed) {}

  std::string Query() {
    // Cases 0 to 7 are listed; the default takes 8, the comma join.
    switch (Pick(9)) {
      case 0: return "SELECT K, X, S FROM A WHERE " + Condition("A", "");
      case 1:
        return "SELECT A.K, A.S, B.Y FROM A JOIN B ON A.K = B.K WHERE " + Condition("A", "A.");
      case 2:
        // The test on B.Y sits in ON rather than WHERE. A rows without a matching B row therefore
        // still appear, with Y as NULL.
        return "SELECT A.K, A.X, B.Y FROM A LEFT JOIN B ON A.K = B.K AND B.Y " + Op() + " " +
               Value();
      case 3:
        // Grouping by X puts all NULL X rows into one group. COUNT(S) skips NULL texts while
        // COUNT(*) does not.
        return "SELECT X, COUNT(*), COUNT(S), SUM(K), MIN(S), MAX(K) FROM A WHERE " +
               Condition("A", "") + " GROUP BY X";
      case 4: return "SELECT DISTINCT X, S FROM A WHERE " + Condition("A", "");
      case 5: {
        const char* ops[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
        return "SELECT K FROM A WHERE " + Condition("A", "") + " " + ops[Pick(4)] +
               " SELECT K FROM B WHERE B.Y " + Op() + " " + Value();
      }
      case 6:
        return "SELECT K, S FROM A WHERE K IN (SELECT K FROM B WHERE Y " + Op() + " " + Value() +
               ")";
      case 7:
        // Pick(2) gives NOT EXISTS half the time. The subquery refers to A.K, so it is evaluated
        // once for each row of A.
        return std::string("SELECT K, X FROM A WHERE ") + (Pick(2) ? "NOT " : "") +
               "EXISTS (SELECT * FROM B WHERE B.K = A.K AND B.Y " + Op() + " " + Value() + ")";
      default:
        return "SELECT A.K, B.K FROM A, B WHERE A.X = B.Y AND " + Condition("A", "A.");
    }
  }

  // Queries on C, whose columns X, S and K each lead an index: the bounds the index can take,
  // ANDed with further terms, OR-ed, under an order, a join and a grouping.
  std::string IndexedQuery() {
    switch (Pick(6)) {
      case 0: return "SELECT K, X, S FROM C WHERE " + IndexTerm("");
      case 1: return "SELECT K, X, S FROM C WHERE " + IndexTerm("") + " AND " + Condition("C", "");
      case 2:
        return "SELECT K, S FROM C WHERE " + IndexTerm("") + " OR " + IndexTerm("") +
               " ORDER BY S, K";
      case 3:
        return "SELECT C.K, C.S, B.Y FROM C JOIN B ON C.X = B.Y WHERE " + IndexTerm("C.");
      case 4:
        return "SELECT X, COUNT(*), MIN(S), MAX(K) FROM C WHERE " + IndexTerm("") + " GROUP BY X";
      default:
        return "SELECT DISTINCT S FROM C WHERE " + IndexTerm("") + " AND " + IndexTerm("");
    }
  }

 private:
  // The column is one letter drawn from "XKS". S is compared with a quoted letter and the others
  // with 0 to 4. The default case reuses one value with two independent operators, so "(K > 2 AND
  // K <= 2)" can come out empty.
  std::string IndexTerm(const std::string& q) {
    const std::string column = std::string(1, "XKS"[Pick(3)]);
    const std::string value =
        column == "S" ? "'" + std::string(1, static_cast<char>('a' + Pick(3))) + "'" : Value();
    switch (Pick(4)) {
      case 0: return q + column + " = " + value;
      case 1: return q + column + " " + Op() + " " + value;
      case 2:
        return q + column + " BETWEEN " + value + " AND " +
               (column == "S" ? "'c'" : Value() + " + 1");
      default:
        return "(" + q + column + " " + Op() + " " + value + " AND " + q + column + " " + Op() +
               " " + value + ")";
    }
  }
  // Returns 0 to n-1; n must be above zero.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::string Op() {
    const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[Pick(6)];
  }
  std::string Value() { return std::to_string(Pick(5)); }
  // Case 3 covers IS NULL and IS NOT NULL, the only terms that are true on NULL cells. Comparisons
  // with NULL are never true.
  std::string Term(const std::string& q) {
    switch (Pick(5)) {
      case 0: return q + "K " + Op() + " " + Value();
      case 1: return q + "X " + Op() + " " + Value();
      case 2:
        return q + "S " + Op() + " '" + std::string(1, static_cast<char>('a' + Pick(3))) + "'";
      case 3: return q + (Pick(2) ? "X" : "S") + (Pick(2) ? " IS NULL" : " IS NOT NULL");
      default: return q + "X BETWEEN " + Value() + " AND " + Value();
    }
  }
  // The table argument is ignored. Zero to two more terms are added, each wrapping everything so
  // far in parentheses, e.g. "((K < 3) OR (S = 'b')) AND NOT (X IS NULL)".
  std::string Condition(const std::string& /*table*/, const std::string& q) {
    std::string c = Term(q);
    for (int n = Pick(3); n > 0; --n) {
      const char* joins[] = {" AND ", " OR ", " AND NOT "};
      c = "(" + c + ")" + joins[Pick(3)] + "(" + Term(q) + ")";
    }
    return c;
  }

  std::mt19937 rng_;
};

// Each cell is NULL when a draw is a multiple of 5, a one-in-five chance. Otherwise it is a second
// draw modulo range, so K is 0 to 5 and the second column 0 to 4. A braced list evaluates cell(6)
// before cell(5), which keeps the draw order and the tables fixed for a seed.
TextRows RandomRows(std::mt19937& rng, int count, bool with_text) {
  TextRows rows;
  auto cell = [&](int range) {
    return rng() % 5 == 0 ? std::string("NULL") : std::to_string(rng() % range);
  };
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> row{cell(6), cell(5)};
    if (with_text)
      row.push_back(rng() % 5 == 0 ? "NULL" : std::string(1, static_cast<char>('a' + rng() % 3)));
    rows.push_back(row);
  }
  return rows;
}

TEST_F(SQLSelectSQLiteTest, RandomQueriesGiveSQLitesRows) {
  const char* runs = std::getenv("VOV_SELECT_SQLITE_QUERIES");
  const char* seed_text = std::getenv("VOV_SELECT_SQLITE_SEED");
  // A value that is not a number gives atoi's 0, and then no query runs.
  const int queries = runs ? std::atoi(runs) : 60;
  // atoll's result is cast to 32 bits, so larger seeds wrap modulo 2^32.
  const uint32_t seed = seed_text ? static_cast<uint32_t>(std::atoll(seed_text)) : 20261214u;
  std::mt19937 rng(seed);
  Both("A", {"K:I", "X:I", "S:S"}, RandomRows(rng, 14, true));
  Both("B", {"K:I", "Y:I"}, RandomRows(rng, 9, false));
  // The maker gets its own engine seeded alike, so the query stream does not depend on how many
  // draws the tables used.
  QueryMaker maker(seed);
  for (int i = 0; i < queries; ++i) {
    const std::string sql = maker.Query();
    try {
      // ASSERT stops at the first mismatch and prints the seed and query index, which are enough
      // to repeat the run.
      ASSERT_EQ(Ours(sql), Lite(sql)) << "seed " << seed << ", query " << i << ": " << sql;
    } catch (const Exception& e) {
      // An Exception thrown by our engine becomes a failure naming the query, instead of ending
      // the test with no detail.
      FAIL() << "seed " << seed << ", query " << i << ": " << sql << ": " << e.Text();
    }
  }
}

TEST_F(SQLSelectSQLiteTest, QueriesOnIndexedColumnsGiveSQLitesRows) {
  const char* runs = std::getenv("VOV_SELECT_SQLITE_QUERIES");
  const char* seed_text = std::getenv("VOV_SELECT_SQLITE_SEED");
  const int queries = runs ? std::atoi(runs) : 60;
  const uint32_t seed = seed_text ? static_cast<uint32_t>(std::atoll(seed_text)) : 20261215u;
  std::mt19937 rng(seed);
  // Forty rows against the same value ranges as A give many duplicate keys in every index.
  Both("C", {"K:I", "X:I", "S:S"}, RandomRows(rng, 40, true));
  Both("B", {"K:I", "Y:I"}, RandomRows(rng, 9, false));
  {
    // Ascending, descending and case-insensitive (the texts are all lower case, so SQLite's
    // comparison is the same).
    Table c;
    // The handle is given the fixture's session and database names and table C, which Both has
    // just made, before the indexes are added.
    c.SetSessionName(database->SessionName());
    c.SetDatabaseName(database->DatabaseName());
    c.SetTableName("C");
    c.AddIndex("BY_X", "X");
    c.AddIndex("BY_K_DOWN", "K", kIndexDescending, "K");
    c.AddIndex("BY_S_X", "S;X", kIndexCaseInsensitive, "", "S");
  }
  QueryMaker maker(seed);
  for (int i = 0; i < queries; ++i) {
    const std::string sql = maker.IndexedQuery();
    try {
      ASSERT_EQ(Ours(sql), Lite(sql)) << "seed " << seed << ", query " << i << ": " << sql;
    } catch (const Exception& e) {
      FAIL() << "seed " << seed << ", query " << i << ": " << sql << ": " << e.Text();
    }
  }
}

}  // namespace
}  // namespace vov::testing
