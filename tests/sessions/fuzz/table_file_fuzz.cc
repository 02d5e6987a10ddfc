// Opens damaged database files that hold tables and reads every table through a cursor: in
// physical order and in the order of each index, every field of every record, BLOB values
// included. Engine exceptions are the expected answer to damage; a crash, a hang, a leak, a
// sanitizer report or another exception is a fault, and so is a walk through the table's
// pages that ends without an error before it has given as many records as the table states.
//
// Input: byte 0 chooses the shape. Bit 0 clear: the rest is the whole file. Bit 0 set: the rest
// is a list of (offset low, offset high, value) patches applied to a small valid file with two
// tables (table_file_image.h); bit 1 then picks the file made single-user, bit 2 the one with
// 1024-byte pages. Bit 3 opens the file single-user instead of multi-user.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/engine/field_types.h"
#include "db/platform/exception.h"
#include "tests/sessions/support/table_file_image.h"

namespace {

std::string FuzzPath() { return "/tmp/vov-table-fuzz-" + std::to_string(::getpid()) + ".vov"; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

const std::vector<uint8_t>& ValidImage(int kind) {
  static std::vector<uint8_t> images[4];
  std::vector<uint8_t>& image = images[kind & 3];
  if (image.empty()) {
    const std::string path = FuzzPath();
    vov::testing::TableFileShape shape;
    shape.multi_user = (kind & 1) == 0;
    shape.page_size = (kind & 2) ? 1024 : 512;
    vov::testing::WriteTableFile(path, shape);
    image = ReadFile(path);
    ::unlink(path.c_str());
  }
  return image;
}

// Bounds the work one damaged file can ask for; a loop inside one call is still a hang.
constexpr int kMaxRowsPerOrder = 2000;

void ReadTable(vov::LocalSession& session, const std::string& table) {
  vov::LocalCursor cursor(*session.GetDatabaseData(), session, table);
  try {
    cursor.OpenTableByFieldDefs();
    std::vector<std::string> orders{""};
    const vov::IndexDefs& indexes = cursor.GetIndexDefs();
    for (int i = 0; i < indexes.DefCount(); ++i) orders.push_back(indexes.Index(i)->Name());
    const vov::FieldDefs& fields = cursor.GetFieldDefs();
    for (const std::string& order : orders) {
      try {
        cursor.SetIndexName(order);
        const int64_t stated = cursor.GetRecordCount();
        cursor.InternalFirst();
        int n = 0;
        vov::GetRecordResult result = vov::GetRecordResult::OK;
        for (;
             n < kMaxRowsPerOrder && (result = cursor.GetRecordBuffer(vov::GetRecordMode::Next)) ==
                                         vov::GetRecordResult::OK;
             ++n) {
          for (int f = 0; f < fields.DefCount(); ++f) {
            try {
              if (fields.Field(f)->BaseType() == vov::BaseFieldType::Blob) {
                vov::LocalBLOBStream* blob =
                    cursor.InternalCreateBlobStream(false, false, f, vov::BLOBOpenMode::Read);
                if (blob == nullptr) continue;
                char buffer[4096];
                while (blob->Read(buffer, sizeof buffer) > 0) {
                }
                cursor.InternalCloseBLOB(f);
              } else {
                vov::Variant value;
                cursor.GetFieldValue(value, f, true);
              }
            } catch (const vov::Exception&) {
              cursor.ClearBLOBStreams(false);
            }
          }
        }
        // Physical order walks the record pages: its end says the table holds no more.
        if (order.empty() && result == vov::GetRecordResult::Eof && n < stated) {
          std::fprintf(stderr, "table %s ended after %d of %lld records without an error\n",
                       table.c_str(), n, static_cast<long long>(stated));
          std::abort();
        }
        // And backwards from the end.
        cursor.InternalLast();
        n = 0;
        for (;
             n < kMaxRowsPerOrder && (result = cursor.GetRecordBuffer(vov::GetRecordMode::Prior)) ==
                                         vov::GetRecordResult::OK;
             ++n) {
        }
        if (order.empty() && result == vov::GetRecordResult::Bof && n < stated) {
          std::fprintf(stderr,
                       "table %s ended after %d of %lld records backwards without an "
                       "error\n",
                       table.c_str(), n, static_cast<long long>(stated));
          std::abort();
        }
      } catch (const vov::Exception&) {
      }
    }
  } catch (const vov::Exception&) {
  }
  try {
    cursor.CloseTable();
  } catch (const vov::Exception&) {
  }
}

void Exercise(const std::string& path, bool multi_user) {
  vov::DatabaseRegistry registry;
  registry.SetDiskDatabaseFactory(vov::DiskDatabaseAdapter::Factory());
  vov::LocalSession session(registry);
  session.SetDatabaseName("DB");
  session.SetDatabaseFileName(path);
  session.SetMultiUser(multi_user);
  session.SetPassword(vov::testing::TableFilePassword());
  try {
    session.SetConnected(true);
    for (const std::string& table : session.GetTablesList()) ReadTable(session, table);
  } catch (const vov::Exception&) {
  }
  try {
    session.SetConnected(false);
  } catch (const vov::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 17) return 0;
  std::vector<uint8_t> file;
  if ((data[0] & 1) == 0) {
    file.assign(data + 1, data + size);
  } else {
    file = ValidImage((data[0] >> 1) & 3);
    for (size_t i = 1; i + 2 < size; i += 3) {
      size_t offset = (size_t{data[i]} | (size_t{data[i + 1]} << 8)) % (file.size() + 1);
      if (offset == file.size()) {
        file.push_back(data[i + 2]);
      } else {
        file[offset] = data[i + 2];
      }
    }
  }
  const std::string path = FuzzPath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  Exercise(path, (data[0] & 8) == 0);
  ::unlink(path.c_str());
  return 0;
}
