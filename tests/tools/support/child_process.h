#pragma once
// Programs the tool tests start as separate processes: the vov binary and the helper programs of
// tests/tools/helpers.

#include <string>
#include <vector>

namespace vov::testing {

// A program running beside the test, its standard input and output (with its errors) on pipes.
class ChildProcess {
 public:
  // `cwd` empty: the test's own working folder.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its newline, or "" when the program ended or the time ran
  // out first.
  std::string ReadLine(int timeout_ms);
  // Everything the program still writes until it ends.
  std::string ReadToEnd();
  // Writes `text` to the program's standard input; false when it cannot take it.
  bool Write(const std::string& text);
  // Ends the program's standard input.
  void CloseInput();
  // Exit status, or 128 + signal.
  int Wait();

 private:
  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

struct ToolResult {
  int exit_code;
  std::string out;  // standard output and error together
};

// Runs the vov binary with `args` (no shell in between) in `cwd`.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& cwd = "");
// The path of a helper program of tests/tools/helpers.
std::string ToolHelperPath(const std::string& name);

// The whole content of a file, "" when it cannot be read.
std::string FileBytes(const std::string& path);

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace vov::testing
