#include "tests/disk/support/write_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "db/platform/exception.h"
#include "tests/disk/support/disk_test_util.h"

namespace vov::testing {

WriteFailures::WriteFailures(DatabaseFile& file)
    : file_(file), path_(file.FileName()), shadow_(ReadAll(path_)) {
  file_.SetIoObserver(
      [this](File::IoEvent event, const void* data, int64_t position, size_t count) {
        if (event == File::IoEvent::Write) OnWrite(data, position, count);
      });
}

WriteFailures::~WriteFailures() { file_.SetIoObserver(nullptr); }

void WriteFailures::FailNth(int nth) {
  FailMatching([](int64_t, size_t) { return true; }, nth, 1);
}

void WriteFailures::FailMatching(Match match, int nth, int times) {
  match_ = std::move(match);
  skip_ = nth - 1;
  remaining_ = times;
}

void WriteFailures::FitShadowToFile() {
  std::error_code error;
  auto size = std::filesystem::file_size(path_, error);
  if (error) throw std::runtime_error("cannot size " + path_);
  // Growth by a size change reads as zeros, as the system fills it.
  shadow_.resize(static_cast<size_t>(size), 0);
}

void WriteFailures::PutBack(int64_t position, size_t count) {
  std::vector<uint8_t> before(count, 0);
  const auto at = static_cast<size_t>(position);
  if (at < shadow_.size()) {
    size_t n = std::min(count, shadow_.size() - at);
    std::copy_n(shadow_.begin() + static_cast<std::ptrdiff_t>(at), n, before.begin());
  }
  int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::pwrite(fd, before.data(), count, position) == static_cast<ssize_t>(count);
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot undo a write in " + path_);
}

void WriteFailures::OnWrite(const void* data, int64_t position, size_t count) {
  ++writes_;
  // Between writes only size changes reach the file: a shrink drops bytes, a growth adds zeros.
  FitShadowToFile();
  if (remaining_ > 0 && match_ && match_(position, count)) {
    if (skip_ > 0) {
      --skip_;
    } else {
      --remaining_;
      ++failures_;
      PutBack(position, count);
      throw Exception(kErrorCode, "Injected write failure: No space left on device");
    }
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::copy(bytes, bytes + count, shadow_.begin() + static_cast<std::ptrdiff_t>(position));
}

}  // namespace vov::testing
