// The events around a rebuild (or, without them, the program's wait window), and the rebuild
// that gives a database file other settings: page size, pages per extent, connection slots,
// password and cipher.
#include <utility>

#include "db/components/database.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kMaxConnectionsNotPositive = 20274;
constexpr int32_t kInvalidPageSettings = 10463;
constexpr int32_t kLargestWord = 65535;  // the header keeps both page settings in 16 bits

// What the wait window says while each operation runs, by MaintenanceOperation.
constexpr const char* kWaitTexts[] = {"Repairing Database...", "Compacting Database...",
                                      "Changing Database Password...",
                                      "Changing Database Settings..."};

WaitWindowFactory& ProgramWaitWindow() {
  static WaitWindowFactory factory;
  return factory;
}

int Slot(MaintenanceOperation operation) { return static_cast<int>(operation); }

void CheckPageSettings(int32_t page_size, int32_t page_count_in_extent) {
  if (page_size < 512 || page_size > kLargestWord) {
    throw Exception(kInvalidPageSettings,
                    "Invalid page size %d: a page holds 512 to 65535 bytes", {int64_t{page_size}});
  }
  if (page_count_in_extent < 1 || page_count_in_extent > kLargestWord) {
    throw Exception(kInvalidPageSettings,
                    "Invalid page count in extent %d: an extent holds at least 1 page and at "
                    "most 65535",
                    {int64_t{page_count_in_extent}});
  }
}

}  // namespace

void Database::SetWaitWindowFactory(WaitWindowFactory factory) {
  ProgramWaitWindow() = std::move(factory);
}

void Database::SetBeforeMaintenance(MaintenanceOperation operation, NotifyEvent event) {
  before_maintenance_[Slot(operation)] = std::move(event);
}

void Database::SetAfterMaintenance(MaintenanceOperation operation, NotifyEvent event) {
  after_maintenance_[Slot(operation)] = std::move(event);
}

bool Database::Rebuild(const std::string& target, std::string& log,
                       MaintenanceOperation operation, const RebuildSettings& settings) {
  const int slot = Slot(operation);
  const ProgressEvent* events[] = {&on_repair_progress_, &on_compact_progress_,
                                   &on_change_password_progress_,
                                   &on_change_database_settings_progress_};
  const ProgressEvent& on_progress = *events[slot];
  const bool repair = operation == MaintenanceOperation::Repair;
  std::unique_ptr<WaitWindow> wait;
  if (before_maintenance_[slot]) {
    before_maintenance_[slot](*this);
  } else if (!silent_mode_ && !on_progress && ProgramWaitWindow()) {
    // A program that follows the progress itself shows it its own way: no second window.
    wait = ProgramWaitWindow()();
    // A repair runs while the program waits to open the file: it is shown at once.
    if (wait) wait->Start(kWaitTexts[slot], repair);
  }
  const ProgressEvent progress = [&](Database& sender, int percent, bool& go_on) {
    if (on_progress) {
      on_progress(sender, percent, go_on);
    } else if (wait) {
      wait->SetProgress(percent, repair);
      go_on = !wait->Aborted();
    }
  };
  const auto finish = [&] {
    if (after_maintenance_[slot]) {
      after_maintenance_[slot](*this);
    } else if (wait) {
      wait->Close();
    }
  };
  bool result = false;
  try {
    result = RebuildWithProgress(target, log, progress, settings);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

bool Database::ChangeDatabaseSettings(std::string& log, bool ignore_errors,
                                      const std::string& new_password,
                                      vov::CryptoAlgorithm new_crypto_algorithm,
                                      int32_t new_page_size, int32_t new_page_count_in_extent,
                                      int32_t new_max_connections) {
  PrepareOperation();
  CheckClosed();
  if (new_max_connections <= 0) {
    throw Exception(kMaxConnectionsNotPositive, "MaxConnections value must be positive ( >= 0)");
  }
  CheckPageSettings(new_page_size, new_page_count_in_extent);
  RebuildSettings settings{new_password, new_crypto_algorithm, ignore_errors};
  settings.page_size = new_page_size;
  settings.page_count_in_extent = new_page_count_in_extent;
  settings.max_connections = new_max_connections;
  if (!RebuildInPlace(log, MaintenanceOperation::ChangeDatabaseSettings, settings)) return false;
  password_ = new_password;
  crypto_algorithm_ = new_crypto_algorithm;
  page_size_ = new_page_size;
  page_count_in_extent_ = new_page_count_in_extent;
  max_connections_ = new_max_connections;
  return true;
}

}  // namespace vov
