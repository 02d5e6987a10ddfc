/*
 * Starts a program with fork and execv, its standard input on one pipe and its standard output and
 * error merged on a second pipe. ReadLine keeps output read past the newline in pending_, and
 * ReadToEnd hands that text back first. Callers close input before reading to the end, so a
 * program that reads its input sees the end of it. The destructor closes input, kills the child
 * and reaps it. RunTool follows that order.
 */
#include "tests/tools/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vov::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd) {
  int in[2], out[2];
  // With O_CLOEXEC the pipe ends close on execv. Only the copies dup2 makes on 0, 1 and 2 reach
  // the new program.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // argv points into `program` and `args`, which outlive the execv call, so the child only has to
  // dup2, chdir and exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // Exit code 126 means chdir failed and 127 means execv failed; _exit skips the parent's atexit
    // handlers and stdio buffers.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
  // Input is closed before the SIGKILL; Wait then reaps the child so no zombie remains.
  CloseInput();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::string ChildProcess::ReadLine(int timeout_ms) {
  // The deadline is computed once, so every poll round spends the same budget.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // A timeout returns "" just like end of file; an unfinished line stays in pending_.
    if (left <= 0) return "";
    struct pollfd p = {out_fd_, POLLIN, 0};
    // A poll that returns 0 or is interrupted loops back, and the recomputed `left` then ends the
    // wait.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string ChildProcess::ReadToEnd() {
  std::string all = std::move(pending_);
  pending_.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

bool ChildProcess::Write(const std::string& text) {
  size_t done = 0;
  while (in_fd_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == text.size();
}

void ChildProcess::CloseInput() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // waitpid is retried on EINTR. Setting pid_ to -1 makes a second Wait return -1.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // An exit(3) gives 3; a SIGKILL (signal 9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& cwd) {
  ChildProcess tool(VOV_TOOL_PATH, args, cwd);
  // Reading everything before Wait keeps the tool from blocking on a full output pipe.
  tool.CloseInput();
  ToolResult r;
  r.out = tool.ReadToEnd();
  r.exit_code = tool.Wait();
  return r;
}

std::string ToolHelperPath(const std::string& name) {
  return std::string(VOV_TEST_BINARY_DIR) + "/" + name;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace vov::testing
