// Runs a permission check the way an ordinary user meets it. Root passes every
// permission bit, so as root the check runs in a forked child that first
// becomes the unprivileged user 65534 ("nobody").
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace wm::unit {

// Returns the exit code `check` gives in the child, 125 when the child could
// not drop its privileges, or -1 when it did not end normally.
inline int RunUnprivileged(const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(125);
    }
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace wm::unit
