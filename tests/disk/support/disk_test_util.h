#pragma once
// Helpers of the disk tests: a private temporary folder, whole-file reads and writes, and the
// path of the helper programs that play a second connection.

#include <cstdint>
#include <string>
#include <vector>

namespace vov::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
void PatchBytes(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);

// Runs a helper program of tests/disk/helpers with arguments; answers its exit status
// (or 128 + signal).
int RunHelper(const std::string& name, const std::vector<std::string>& args);
std::string HelperPath(const std::string& name);

}  // namespace vov::testing
