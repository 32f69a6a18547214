/*
 * Runs git as a child process and hands back its exit status with both of its outputs. RunGit
 * builds the argument and environment arrays before the fork, since the child must not allocate
 * memory afterwards. The child ties the pipes to its standard streams and execs; the parent drains
 * both pipes to their ends and only then reaps the child. Waiting first could block for good, with
 * git stuck writing to a full pipe.
 */
#include "git.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::app {

namespace {

// The environment git runs in.
std::vector<std::string> GitEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v = *e;
    // Inherited entries are dropped, not just followed by new ones: with two entries of one name,
    // which of them a program sees is up to how it looks them up.
    if (v.rfind("GIT_", 0) == 0 || v.rfind("LC_ALL=", 0) == 0) continue;
    env.emplace_back(v);
  }
  env.emplace_back("GIT_CONFIG_NOSYSTEM=1");
  env.emplace_back("GIT_CONFIG_GLOBAL=/dev/null");
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("GIT_SSH_COMMAND=ssh -o BatchMode=yes");
  env.emplace_back("LC_ALL=C");
  return env;
}

// Setting the descriptor to -1 makes a second call do nothing, so a number the system has since
// reused is not closed by mistake.
void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads both pipes to their ends, whichever has something.
void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* bufs[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up is handled like data: read first gives what is left in the pipe, and then 0 for
      // its end.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        bufs[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll passes over negative descriptors, so an ended pipe no longer wakes the loop. The
        // descriptor itself stays open here; RunGit closes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Result<GitRun> RunGit(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git",
                                   "-c",
                                   "core.hooksPath=/dev/null",
                                   "-c",
                                   "commit.gpgSign=false",
                                   "-c",
                                   "user.name=torvex sync",
                                   "-c",
                                   "user.email=torvex@localhost",
                                   "-C",
                                   dir};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers aim into the strings of argv, which must not change between here and the exec.
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = GitEnvironment();
  std::vector<char*> cenv;
  cenv.reserve(env.size() + 1);
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // Close-on-exec keeps other programs started meanwhile from holding a write end, which would
  // keep Drain waiting. The copies dup2 makes in the child do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the closes below may overwrite errno.
    const int e = errno;
    Close(out_pipe[0]);
    Close(out_pipe[1]);
    return Status::Error("cannot start git: " + std::string(std::strerror(e)), e);
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) Close(*fd);
    return Status::Error("cannot start git: " + std::string(std::strerror(e)), e);
  }
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, its death signal will not come; a changed
    // parent id shows that.
    if (::getppid() != parent) ::_exit(127);
#endif
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(127);
    }
    ::execvpe("git", cargv.data(), cenv.data());
    // The parent looks for part of this text together with status 127, so the two must be changed
    // together.
    static constexpr char kMsg[] = "torvex: cannot run git\n";
    (void)!::write(2, kMsg, sizeof kMsg - 1);
    ::_exit(127);
  }
  // While the parent holds a write end itself, Drain would never see the end of that pipe.
  Close(out_pipe[1]);
  Close(err_pipe[1]);
  GitRun run;
  Drain(out_pipe[0], err_pipe[0], run.out, run.err);
  Close(out_pipe[0]);
  Close(err_pipe[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return Status::Error("git: waitpid failed", errno);
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (run.status == 127 && run.err.find("cannot run git") != std::string::npos) {
    return Status::Error(
        "git is not installed (or not on PATH): install it (Debian: apt-get "
        "install git) and try again");
  }
  return run;
}

}  // namespace torvex::app
