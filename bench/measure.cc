// Runs one command and reports its wall time and peak resident set size,
// so that every figure of the benchmark is taken the same way.
//
//   measure [--stdout FILE] -- COMMAND [ARGS...]
//
// After the command ends, prints one line on standard output:
//   measure: wall_seconds=<s> max_rss_kib=<KiB> status=<exit status>
// and exits with the command's status (128 + signal when it was killed).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int usage() {
  std::fprintf(stderr, "usage: measure [--stdout FILE] -- COMMAND [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* stdoutPath = nullptr;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    }
    if (std::strcmp(argv[first], "--stdout") == 0 && first + 1 < argc) {
      stdoutPath = argv[++first];
    } else {
      return usage();
    }
  }
  if (first >= argc) return usage();

  // Opened before the clock starts, so that only the command is timed.
  int outFd = -1;
  if (stdoutPath != nullptr) {
    outFd = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
      std::fprintf(stderr, "measure: %s: %s\n", stdoutPath, std::strerror(errno));
      return 1;
    }
  }
  std::fflush(nullptr);

  const double started = now();
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "measure: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    if (outFd >= 0 && dup2(outFd, STDOUT_FILENO) < 0) _exit(127);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "measure: %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }

  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = wait4(child, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  const double wall = now() - started;
  if (waited < 0) {
    std::fprintf(stderr, "measure: wait4: %s\n", std::strerror(errno));
    return 1;
  }
  if (outFd >= 0) close(outFd);

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // ru_maxrss is in KiB on Linux.
  std::printf("measure: wall_seconds=%.6f max_rss_kib=%ld status=%d\n", wall, usage.ru_maxrss, code);
  return code;
}
