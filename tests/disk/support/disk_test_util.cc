/*
 * Gives the disk tests whole-file byte access and ways to run the helper programs found in the
 * test binary directory. RunHelper runs one to the end and reports its status. HelperProcess keeps
 * one running, with pipes on its standard input and output. Send writes lines to it, while
 * WaitReady and ReadLine share pending_, the output already read but not yet handed out as lines.
 * Wait or the destructor reaps the child. Each status is the exit code, or 128 plus the signal
 * number when a signal ended the program.
 */
#include "tests/disk/support/disk_test_util.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vov::testing {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void PatchBytes(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string HelperPath(const std::string& name) {
  return std::string(VOV_TEST_BINARY_DIR) + "/" + name;
}

// execv takes non-const char*, so the arguments are copied into writable strings; argv is the
// helper path, the copies, then the terminating null.
int RunHelper(const std::string& name, const std::vector<std::string>& args) {
  std::string path = HelperPath(name);
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // In the child, a failed execv ends with _exit(127), so the test process's exit handlers and
  // buffers never run in the copy.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A helper ended by SIGKILL (9) gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

HelperProcess::HelperProcess(const std::string& name, const std::vector<std::string>& args) {
  int fds[2];
  int in[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  if (::pipe(in) != 0) throw std::runtime_error("pipe failed");
  std::string path = HelperPath(name);
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  // The child moves the pipe ends onto descriptors 1 and 0 and closes all four originals, so it
  // holds no copy of its input's write end and sees end of input once the parent closes in_fd_.
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::dup2(in[0], 0);
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(in[0]);
    ::close(in[1]);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(in[0]);
  out_fd_ = fds[0];
  in_fd_ = in[1];
}

void HelperProcess::Send(const std::string& line) {
  // A helper that died must fail the test with a message, not end it through SIGPIPE.
  static const bool kIgnoreBrokenPipes = (::signal(SIGPIPE, SIG_IGN), true);
  (void)kIgnoreBrokenPipes;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("the helper no longer reads its input");
    done += static_cast<size_t>(n);
  }
}

HelperProcess::~HelperProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (in_fd_ >= 0) ::close(in_fd_);
}

// Lines already in pending_ are scanned before each poll, and lines not starting with "ready" are
// dropped. The budget counts 10 ms rounds: timeout_ms 30 allows three polls. With pending_
// "x\nready 5\nrest", the call answers "ready 5" and keeps "rest".
std::string HelperProcess::WaitReady(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (line.rfind("ready", 0) == 0) return line;
    }
    struct pollfd p = {out_fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buf[256];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  return "";
}

bool HelperProcess::ReadLine(int timeout_ms, std::string* line) {
  for (int waited = 0;; waited += 5) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    // Output already written is taken even when no time is left.
    struct pollfd p = {out_fd_, POLLIN, 0};
    // Once waited reaches timeout_ms the poll timeout is 0, so bytes already in the pipe are still
    // read; false comes only when nothing is waiting.
    const int ready = ::poll(&p, 1, waited < timeout_ms ? 5 : 0);
    if (ready > 0) {
      char buf[256];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
    } else if (waited >= timeout_ms) {
      return false;
    }
  }
}

void HelperProcess::Kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// pid_ becomes -1, so a later Wait, Kill or destructor leaves the reaped process id alone.
int HelperProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace vov::testing
