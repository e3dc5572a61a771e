/*
 * Starts programs as child processes for the tests and reports how they ended. runProcess connects
 * the child's two output streams to channels, applies the requested limits between fork and exec,
 * reads both streams to their end and only then collects the exit status. startProcess returns
 * right after the fork, so its caller must pass the returned pid to waitForProcess, which
 * runProcess uses as well.
 */
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <string>
#include <variant>

#include "field/kernels.hpp"

namespace morvane::testing {
namespace {

// Appends what one read returns; false at the end of the stream (a
// terminal's master side reports EIO once the child has closed it).
bool drain(int fd, std::string& into) {
  // One call takes at most 4096 bytes; longer output needs further rounds of the caller's poll
  // loop.
  std::array<char, 4096> buffer;
  const ssize_t n = read(fd, buffer.data(), buffer.size());
  if (n > 0) into.append(buffer.data(), static_cast<std::size_t>(n));
  return n > 0;
}

struct Channel {
  int read = -1;
  int write = -1;
};

Channel makeChannel(bool terminal, unsigned short columns) {
  int fds[2] = {-1, -1};
  if (terminal) {
    winsize size{};
    size.ws_col = columns;
    // 80 columns give a 24 x 80 terminal, while 0 columns leave both sizes zero, which stands for
    // an unknown size.
    size.ws_row = columns > 0 ? 24 : 0;
    if (openpty(&fds[0], &fds[1], nullptr, nullptr, &size) != 0) return {};
    termios mode;
    // No translation of "\n" to "\r\n": the test sees the bytes as written.
    if (tcgetattr(fds[1], &mode) == 0) {
      mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(fds[1], TCSANOW, &mode);
    }
    return {fds[0], fds[1]};
  }
  if (pipe(fds) != 0) return {};
  return {fds[0], fds[1]};
}

// The parent's environment with `overrides` ("NAME=value") in place.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The name keeps its "=", so an override "HOMEPAGE=x" does not displace an inherited
    // "HOME=/root".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& o : overrides) replaced |= o.starts_with(name);
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  return entries;
}

}  // namespace

void skipUnlessForcedKernelRuns() {
  const char* forced = std::getenv(kKernelVariable);
  // The string alternative counts as a kernel that cannot run here; with the variable unset
  // nothing is skipped.
  if (forced != nullptr && std::holds_alternative<std::string>(chooseKernel(forced))) {
    GTEST_SKIP() << "this processor cannot run the " << forced << " kernel";
  }
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  const Channel out = makeChannel(false, 0);
  const Channel err = makeChannel(options.stderrOnTerminal, options.terminalColumns);
  if (out.read < 0 || err.read < 0) return {};
  // The pointers borrow from `program`, `arguments` and the local `environment`, which must stay
  // unchanged until the child has executed.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = environmentWith(options.environment);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out.write, STDOUT_FILENO);
    dup2(err.write, STDERR_FILENO);
    close(out.read);
    close(err.read);
    // Opened before dropping privileges: the build tree may lie in a
    // directory "nobody" cannot enter (a fresh clone under mktemp -d).
    const int programFd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (options.unprivileged && geteuid() == 0) {
      // setuid comes last because the two calls before it need the privilege it gives up.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    if (options.addressSpaceLimit != 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.fileSizeLimit != 0) {
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.openFileLimit != 0) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      // Only the soft limit changes; the hard one is read first because setrlimit sets both.
      limit.rlim_cur = options.openFileLimit;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // An ignored signal stays ignored across exec, so the default is also set explicitly, undoing
    // an ignore inherited from the test runner.
    signal(SIGXFSZ, options.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    fexecve(programFd, argv.data(), envp.data());
    // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
  }
  // While the parent holds a write end open, the stream never reports its end and the loop below
  // would not finish.
  close(out.write);
  close(err.write);
  ProcessResult result;
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* const into[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    // Both streams are watched together: reading one to its end first could block forever on a
    // child stuck writing to the other, full one.
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      if (!drain(fds[k].fd, *into[k])) {  // end of stream
        close(fds[k].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[k].fd = -1;
        --open;
      }
    }
  }
  ProcessResult waited = waitForProcess(pid);
  waited.out = std::move(result.out);
  waited.err = std::move(result.err);
  return waited;
}

int startProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // putenv keeps the pointer itself; the strings live in the child's copy of memory until execv
    // replaces it.
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

ProcessResult waitForProcess(int pid) {
  ProcessResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives exitStatus 3 and signal 0; a death by SIGKILL leaves exitStatus at -1 and
  // sets signal to 9.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace morvane::testing
