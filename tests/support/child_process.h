#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace vov::testing {

// Runs `body` in a forked child process and answers its exit code: 100 when the child did not
// exit normally, -1 when it could not be waited for.
template <typename Body>
int InChildProcess(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace vov::testing
