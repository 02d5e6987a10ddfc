#include "db/sessions/disk_database_adapter.h"

#include <limits>
#include <memory>

#include "db/platform/exception.h"

namespace vov {

namespace {

DiskDatabaseSettings SettingsOf(const DiskDatabaseOptions& options) {
  DiskDatabaseSettings settings;
  settings.password = options.password;
  settings.max_session_count = options.max_session_count;
  settings.read_only = options.read_only;
  // Only a new file takes these; CreateDatabase refuses what its header cannot hold.
  auto fits = [](int32_t value) {
    return value >= 0 && value <= std::numeric_limits<uint16_t>::max();
  };
  if (fits(options.page_size)) settings.page_size = static_cast<uint16_t>(options.page_size);
  if (fits(options.page_count_in_extent))
    settings.page_count_in_extent = static_cast<uint16_t>(options.page_count_in_extent);
  return settings;
}

}  // namespace

DiskDatabaseAdapter::DiskDatabaseAdapter(const DiskDatabaseOptions& options)
    : data_(options.database_file_name, SettingsOf(options)),
      page_size_(options.page_size),
      page_count_in_extent_(options.page_count_in_extent) {}

DiskDatabaseFactory DiskDatabaseAdapter::Factory() {
  return [](const DiskDatabaseOptions& options) -> std::unique_ptr<DiskDatabase> {
    return std::make_unique<DiskDatabaseAdapter>(options);
  };
}

DiskSessionGrant DiskDatabaseAdapter::ConnectSession(const DiskSessionRequest& request) {
  DiskSessionGrant grant;
  grant.session_id =
      data_.ConnectSession(request.multi_user, request.exclusive, &grant.repair_needed);
  grant.multi_user = data_.MultiUser();
  return grant;
}

void DiskDatabaseAdapter::DisconnectSession(int32_t session_id) noexcept {
  try {
    data_.DisconnectSession(session_id);
  } catch (...) {
    // The slot and the file are given back whatever leaving the sessions list raised; the
    // registry has already rolled the session back and reported what that raised.
  }
}

template <typename Question>
auto DiskDatabaseAdapter::WithOpenFile(Question question) {
  if (data_.IsOpen()) return question();
  // A session of its own for the question: the other processes on the file share it, and it
  // takes no lasting slot.
  const int32_t id = data_.ConnectSession(true, false);
  try {
    auto answer = question();
    data_.DisconnectSession(id);
    return answer;
  } catch (...) {
    DisconnectSession(id);
    throw;
  }
}

std::vector<std::string> DiskDatabaseAdapter::GetTablesList() {
  return WithOpenFile([this] { return data_.GetTablesList(); });
}

bool DiskDatabaseAdapter::TableExists(const std::string& table_name) {
  return WithOpenFile([&] { return data_.TableExists(table_name); });
}

void DiskDatabaseAdapter::CreateDatabase() {
  if (data_.Settings().page_size != page_size_ ||
      data_.Settings().page_count_in_extent != page_count_in_extent_) {
    throw Exception(10463, "Invalid page size %d or page count in extent %d",
                    {int64_t{page_size_}, int64_t{page_count_in_extent_}});
  }
  data_.CreateDatabase();
}

}  // namespace vov
