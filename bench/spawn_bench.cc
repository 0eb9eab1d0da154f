// Cost of starting a child from a parent with a large, touched heap: the
// runner's pex_run_once (vfork), posix_spawn and fork + execv, in one run.
//
// Each round starts the no-op static program once by each method, in turn,
// and waits for it, so that drift in the machine's load hits all three alike.
// The order rotates from round to round: a fork leaves the parent's page
// tables write-protected for copy-on-write, and whichever method comes next
// pays the faults of its first writes (some 20% of a start here), so each
// method follows each other one equally often.
// Prints per method the mean and median wall time of one start and the
// ratios. A copying fork must duplicate the page tables of the whole heap;
// vfork and posix_spawn share the parent's memory and do not.
//
// usage: spawn_bench [--starts N] [--heap-mib M]   (defaults: 1000, 1024)
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "pex/pex.h"

extern char** environ;

namespace {

const char* const noop_path = KREL_BENCH_NOOP;

double now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

[[noreturn]] void fail(const char* method, const char* what) {
  std::fprintf(stderr, "spawn_bench: %s: %s\n", method, what);
  std::exit(1);
}

char* noop_argv[] = {const_cast<char*>("noop"), nullptr};

void start_with_pex() {
  int status = -1;
  int err = 0;
  const char* errmsg =
      pex_run_once(PEX_FINAL, noop_path, noop_argv, "spawn_bench", nullptr, nullptr, &status, &err);
  if (errmsg != nullptr) fail("pex_run_once", errmsg);
  if (status != 0) fail("pex_run_once", "child failed");
}

void start_with_posix_spawn() {
  pid_t pid;
  if (posix_spawn(&pid, noop_path, nullptr, nullptr, noop_argv, environ) != 0) {
    fail("posix_spawn", "spawn failed");
  }
  int status = -1;
  if (waitpid(pid, &status, 0) != pid || status != 0) fail("posix_spawn", "child failed");
}

void start_with_fork() {
  const pid_t pid = fork();
  if (pid < 0) fail("fork", "fork failed");
  if (pid == 0) {
    execv(noop_path, noop_argv);
    _exit(127);
  }
  int status = -1;
  if (waitpid(pid, &status, 0) != pid || status != 0) fail("fork", "child failed");
}

struct method {
  const char* name;
  void (*start)();
  std::vector<double> samples;
  double mean() const {
    double sum = 0;
    for (double s : samples) sum += s;
    return sum / static_cast<double>(samples.size());
  }
  double median() const {
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  long starts = 1000;
  long heap_mib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--starts") == 0)
      starts = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--heap-mib") == 0)
      heap_mib = std::atol(argv[i + 1]);
  }
  if (starts < 1 || heap_mib < 0)
    fail("arguments", "usage: spawn_bench [--starts N] [--heap-mib M]");
  if (static_cast<unsigned long>(heap_mib) > std::numeric_limits<size_t>::max() >> 20)
    fail("arguments", "--heap-mib is more than this system's size type can count");

  // Every page written, so that all of it is mapped and a fork has to copy
  // the page tables of all of it.
  const size_t heap_bytes = static_cast<size_t>(heap_mib) << 20;
  char* heap = static_cast<char*>(std::malloc(heap_bytes ? heap_bytes : 1));
  if (heap == nullptr) fail("heap", "cannot allocate");
  const long page = sysconf(_SC_PAGESIZE);
  for (size_t at = 0; at < heap_bytes; at += static_cast<size_t>(page))
    heap[at] = static_cast<char>(at);

  method methods[] = {
      {"pex_run_once", start_with_pex, {}},
      {"posix_spawn", start_with_posix_spawn, {}},
      {"fork+execv", start_with_fork, {}},
  };
  for (method& m : methods) {
    m.samples.reserve(static_cast<size_t>(starts));
    for (int i = 0; i < 10; ++i) m.start();  // warm-up: page cache, first-touch of the runner
  }
  const int method_count = static_cast<int>(sizeof methods / sizeof methods[0]);
  for (long round = 0; round < starts; ++round) {
    for (int k = 0; k < method_count; ++k) {
      method& m = methods[(round + k) % method_count];
      const double begin = now_us();
      m.start();
      m.samples.push_back(now_us() - begin);
    }
  }

  std::printf("%ld starts of %s per method, parent heap %ld MiB touched\n", starts, noop_path,
              heap_mib);
  std::printf("%-14s %12s %12s\n", "method", "mean (us)", "median (us)");
  for (const method& m : methods) {
    std::printf("%-14s %12.1f %12.1f\n", m.name, m.mean(), m.median());
  }
  const method& pex = methods[0];
  const method& spawn = methods[1];
  const method& forked = methods[2];
  std::printf("pex_run_once / posix_spawn: %.2fx (mean), %.2fx (median)   target <= 1.20x\n",
              pex.mean() / spawn.mean(), pex.median() / spawn.median());
  std::printf("fork+execv / pex_run_once:  %.2fx (mean), %.2fx (median)   target >= 3x\n",
              forked.mean() / pex.mean(), forked.median() / pex.median());
  // Keep the heap alive (and its contents observable) until the end.
  volatile char sink = heap[heap_bytes ? heap_bytes - 1 : 0];
  (void)sink;
  std::free(heap);
  return 0;
}
