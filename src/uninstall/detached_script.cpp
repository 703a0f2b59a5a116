#include "uninstall/detached_script.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <system_error>

namespace corvyn_key_manager_lib::uninstall {
namespace {

// Marks every descriptor above the standard streams close-on-exec (between fork and exec only system
// calls are safe in a threaded process).
void close_on_exec_above_stdio() {
#if defined(__linux__) && defined(SYS_close_range)
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long max = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::string errno_text(int error) { return std::system_category().message(error); }

bool close_on_exec_pipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace

corvyn::Result<void> start_detached_script(const std::string& script) {
  // The grandchild reports a failed exec through this pipe; a successful exec closes it unwritten.
  int report[2];
  if (!close_on_exec_pipe(report)) return corvyn::make_error("pipe: " + errno_text(errno));
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};

  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return corvyn::make_error("fork: " + errno_text(error));
  }
  if (child == 0) {
    // The intermediate child starts a new session and leaves at once, so the script is adopted by init and
    // never becomes a zombie of this process.
    close(report[0]);
    if (setsid() < 0) {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(1);
    }
    const pid_t grandchild = fork();
    if (grandchild < 0) {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(1);
    }
    if (grandchild > 0) _exit(0);
    close_on_exec_above_stdio();
    execv("/bin/sh", const_cast<char* const*>(argv));
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }

  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return corvyn::make_error("sh: " + errno_text(error));
  return {};
}

}  // namespace corvyn_key_manager_lib::uninstall
