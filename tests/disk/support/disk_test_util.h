#pragma once
// Helpers of the disk tests: whole-file reads and writes, and the
// path of the helper programs that play a second connection.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vov::testing {

std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
void PatchBytes(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);

// Runs a helper program of tests/disk/helpers with arguments; answers its exit status
// (or 128 + signal).
int RunHelper(const std::string& name, const std::vector<std::string>& args);
std::string HelperPath(const std::string& name);

// A helper program running beside the test, with its standard output on a pipe.
class HelperProcess {
 public:
  HelperProcess(const std::string& name, const std::vector<std::string>& args);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // The line that starts with "ready", or "" when the program ended or the time ran out.
  std::string WaitReady(int timeout_ms);
  // Writes `line` and a newline to the program's standard input.
  void Send(const std::string& line);
  // Sends `line` and answers the next "ready" line.
  std::string Ask(const std::string& line, int timeout_ms = 30000) {
    Send(line);
    return WaitReady(timeout_ms);
  }
  // The next line of its output, without the newline; false when the program ended and its
  // output is used up, or when the time ran out.
  bool ReadLine(int timeout_ms, std::string* line);
  void Kill(int signal);
  // Exit status, or 128 + signal.
  int Wait();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::string pending_;
};

}  // namespace vov::testing
