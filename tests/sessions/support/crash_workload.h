#pragma once
// The work of the process that is killed in the crash tests, known to both sides: which rows
// transaction T inserts, changes and deletes (a function of the seed, T and the rows present
// before it), and what every row holds (a function of its ID and of the transaction that last
// wrote it). The killed writer and the test that checks the file after the kill compute the
// same things, so the test knows exactly which states the file may be in.
//
// Header only: the writer helper is one source file linked with the engine alone.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/platform/crc32.h"

namespace vov::testing::crash {

inline constexpr const char* kTable = "R";
// Fields, in table order.
inline constexpr int32_t kIdField = 0;     // Integer, unique index BY_ID
inline constexpr int32_t kTxnField = 1;    // Integer: the transaction that last wrote the row
inline constexpr int32_t kCheckField = 2;  // Integer: CRC of the row's content
inline constexpr int32_t kNameField = 3;   // String(24), index BY_NAME
inline constexpr int32_t kDataField = 4;   // Blob
inline constexpr int32_t kNameSize = 24;
inline constexpr int32_t kPageSize = 1024;  // small pages: B-tree splits and large BLOBs early

// Row ID -> the transaction that last wrote it.
using Model = std::map<int32_t, int32_t>;

struct Op {
  enum Kind { Insert, Update, Delete } kind;
  int32_t id;
};

// A small deterministic generator (splitmix64): the same numbers on both sides.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

inline uint64_t RowSeed(int32_t id, int32_t txn) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(id)) << 32) ^ static_cast<uint32_t>(txn) ^
         0x5EED0000ull;
}

// Lower-case letters only, so that the collation's order of them is plain alphabetical; many
// rows share a prefix, so the name index holds equal leading characters.
inline std::string NameOf(int32_t id, int32_t txn) {
  Random r(RowSeed(id, txn));
  std::string name = r.Below(3) == 0 ? "bell" : "";
  const int32_t length = 4 + r.Below(kNameSize - 8);
  while (static_cast<int32_t>(name.size()) < length) name += static_cast<char>('a' + r.Below(6));
  return name;
}

// Mostly small values; one in four is larger than a page, so it is stored as a large BLOB.
inline std::string DataOf(int32_t id, int32_t txn) {
  Random r(RowSeed(id, txn) ^ 0xDA7Aull);
  const int32_t size = r.Below(4) == 0 ? 1200 + r.Below(2500) : 1 + r.Below(300);
  std::string data(static_cast<size_t>(size), '\0');
  for (char& c : data) c = static_cast<char>(r.Below(256));
  return data;
}

inline int32_t CheckOf(int32_t id, int32_t txn, const std::string& name, const std::string& data) {
  uint32_t crc = CRC32(0, &id, sizeof id);
  crc = CRC32(crc, &txn, sizeof txn);
  crc = CRC32(crc, name.data(), name.size());
  crc = CRC32(crc, data.data(), data.size());
  return static_cast<int32_t>(crc & 0x7FFFFFFF);
}

// What transaction `txn` does to the rows present before it: one to four inserts, and, when
// there are rows, up to two updates and up to two deletes (more deletes once the table holds
// more than 40 rows, so it stays small and pages are freed and reused).
inline std::vector<Op> OpsOf(uint64_t seed, int32_t txn, const Model& before) {
  Random r(seed * 1000003u + static_cast<uint32_t>(txn));
  std::vector<int32_t> present;
  for (const auto& [id, last_txn] : before) present.push_back(id);
  std::vector<Op> ops;
  auto take = [&]() {
    const int32_t at = r.Below(static_cast<int32_t>(present.size()));
    const int32_t id = present[static_cast<size_t>(at)];
    present.erase(present.begin() + at);
    return id;
  };
  const int32_t updates = present.empty() ? 0 : r.Below(3);
  for (int32_t i = 0; i < updates && !present.empty(); ++i) ops.push_back({Op::Update, take()});
  const int32_t deletes = present.size() > 40 ? 2 + r.Below(4) : r.Below(3);
  for (int32_t i = 0; i < deletes && !present.empty(); ++i) ops.push_back({Op::Delete, take()});
  const int32_t inserts = 1 + r.Below(4);
  for (int32_t i = 0; i < inserts; ++i) ops.push_back({Op::Insert, txn * 8 + i});
  return ops;
}

inline Model Apply(const Model& before, const std::vector<Op>& ops, int32_t txn) {
  Model after = before;
  for (const Op& op : ops) {
    if (op.kind == Op::Delete) {
      after.erase(op.id);
    } else {
      after[op.id] = txn;
    }
  }
  return after;
}

}  // namespace vov::testing::crash
