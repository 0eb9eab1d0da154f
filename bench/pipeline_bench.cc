// Pipelines of N stages of cat, through temporary files and through pipes:
// the runner against the same pipeline written by hand with vfork and exec,
// in one run.
//
// Each round runs every pipeline once, in turn, and the order rotates from
// round to round, so that drift in the machine's load and the disk's
// writeback of one pipeline's files hit all of them alike. Every run's output
// is compared byte for byte with the input, outside the timing. Through files
// the hand-written pipeline is run twice: making each stage's file and
// writing into that same descriptor, and making it, closing it and opening it
// again with O_TRUNC (what a runner does that truncates the file it has just
// made: on ext4 a file closed after a truncation is written back at once).
//
// Prints per pipeline and stage count the median wall time of one run, the
// time per stage, and the runner's ratio to the hand-written pipeline.
//
// usage: pipeline_bench [--bytes B] [--rounds R] [--stages N,N,...] [--dir D]
//        (defaults: 16384 bytes of input, rounds from the stage count,
//        stages 1,8,64,256, the temporary directory the runner picks)
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pex/pex.h"
#include "support/temp_file.h"

extern char** environ;

namespace {

const char cat_path[] = "/bin/cat";

double now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "pipeline_bench: %s: %s\n", what, detail);
  std::exit(1);
}

[[noreturn]] void fail_errno(const char* what) { fail(what, std::strerror(errno)); }

struct setting {
  std::string dir;     // ends in '/'
  std::string input;   // the first stage's file argument
  std::string output;  // the last stage's output file
};

char* cat_argv[] = {const_cast<char*>("cat"), nullptr};

// --- The runner --------------------------------------------------------------

void run_with_runner(const setting& s, int stages, int create_flags) {
  pex_runner* r = pex_new(create_flags, "pipeline_bench", nullptr);
  char* first_argv[] = {const_cast<char*>("cat"), const_cast<char*>(s.input.c_str()), nullptr};
  for (int i = 0; i < stages; ++i) {
    const bool last = i == stages - 1;
    int err = 0;
    const char* errmsg =
        pex_launch(r, last ? PEX_FINAL : 0, cat_path, i == 0 ? first_argv : cat_argv,
                   last ? s.output.c_str() : nullptr, nullptr, &err);
    if (errmsg != nullptr) fail("pex_launch", errmsg);
  }
  std::vector<int> statuses(static_cast<size_t>(stages));
  if (!pex_get_status(r, stages, statuses.data())) fail_errno("pex_get_status");
  for (int status : statuses) {
    if (status != 0) fail("runner", "a stage failed");
  }
  pex_release(r);
}

void runner_files(const setting& s, int stages) { run_with_runner(s, stages, 0); }
void runner_pipes(const setting& s, int stages) { run_with_runner(s, stages, PEX_PIPES); }

// --- By hand -----------------------------------------------------------------

// vfork, the stage's descriptors onto 0 and 1, exec; the child's id.
pid_t start_stage(char* const* argv, int in_fd, int out_fd, int close_fd) {
  const pid_t pid = vfork();
  if (pid == 0) {
    if (in_fd >= 0 && in_fd != 0) dup2(in_fd, 0);
    if (out_fd != 1) dup2(out_fd, 1);
    if (close_fd >= 0) close(close_fd);
    execve(cat_path, argv, environ);
    _exit(127);
  }
  if (pid < 0) fail_errno("vfork");
  return pid;
}

void wait_ok(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail_errno("waitpid");
  }
  if (status != 0) fail("by hand", "a stage failed");
}

int open_output(const setting& s) {
  const int fd = open(s.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail_errno("open output");
  return fd;
}

// Each stage's file made with mkostemp and written through that descriptor;
// the next stage opens it for reading once the stage has ended. With
// `reopen`, the new file is closed and opened again with O_TRUNC first.
void by_hand_files(const setting& s, int stages, bool reopen) {
  char* first_argv[] = {const_cast<char*>("cat"), const_cast<char*>(s.input.c_str()), nullptr};
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(stages));
  int in_fd = -1;
  for (int i = 0; i < stages; ++i) {
    const bool last = i == stages - 1;
    int out_fd;
    if (last) {
      out_fd = open_output(s);
    } else {
      std::string name = s.dir + "ccXXXXXX";
      out_fd = mkostemp(name.data(), O_CLOEXEC);
      if (out_fd < 0) fail_errno("mkostemp");
      if (reopen) {
        close(out_fd);
        out_fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out_fd < 0) fail_errno("open");
      }
      names.push_back(std::move(name));
    }
    const pid_t pid = start_stage(i == 0 ? first_argv : cat_argv, in_fd, out_fd, -1);
    if (in_fd >= 0) close(in_fd);
    close(out_fd);
    wait_ok(pid);
    if (!last) {
      in_fd = open(names.back().c_str(), O_RDONLY | O_CLOEXEC);
      if (in_fd < 0) fail_errno("open for reading");
    }
  }
  for (const std::string& name : names) unlink(name.c_str());
}

void by_hand_files_kept(const setting& s, int stages) { by_hand_files(s, stages, false); }
void by_hand_files_reopened(const setting& s, int stages) { by_hand_files(s, stages, true); }

// Every stage started at once, each reading the pipe from the one before;
// then all are waited for.
void by_hand_pipes(const setting& s, int stages) {
  char* first_argv[] = {const_cast<char*>("cat"), const_cast<char*>(s.input.c_str()), nullptr};
  std::vector<pid_t> pids;
  pids.reserve(static_cast<size_t>(stages));
  int in_fd = -1;
  for (int i = 0; i < stages; ++i) {
    const bool last = i == stages - 1;
    int ends[2] = {-1, -1};
    int out_fd;
    if (last) {
      out_fd = open_output(s);
    } else {
      if (pipe2(ends, O_CLOEXEC) < 0) fail_errno("pipe2");
      out_fd = ends[1];
    }
    pids.push_back(start_stage(i == 0 ? first_argv : cat_argv, in_fd, out_fd, ends[0]));
    if (in_fd >= 0) close(in_fd);
    close(out_fd);
    in_fd = ends[0];
  }
  for (pid_t pid : pids) wait_ok(pid);
}

// --- The run -------------------------------------------------------------------

std::string read_file(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno(path.c_str());
  char block[65536];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

struct pipeline {
  const char* name;
  const char* joined_by;
  void (*run)(const setting&, int);
  std::vector<double> samples;
  double median() const {
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

std::vector<int> parse_stages(const char* text) {
  std::vector<int> stages;
  for (const char* p = text; *p != '\0';) {
    char* end;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n < 1 || n > 4096) fail("--stages", "a comma-separated list of 1 to 4096");
    stages.push_back(static_cast<int>(n));
    p = *end == ',' ? end + 1 : end;
  }
  return stages;
}

}  // namespace

int main(int argc, char** argv) {
  long bytes = 16384;
  long rounds = 0;
  std::vector<int> stage_counts = {1, 8, 64, 256};
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bytes") == 0) {
      bytes = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--stages") == 0) {
      stage_counts = parse_stages(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      dir = argv[i + 1];
      if (dir.empty() || dir.back() != '/') dir += '/';
      // The runner makes its files in the temporary directory.
      setenv("TMPDIR", dir.c_str(), 1);
    } else {
      fail(argv[i], "usage: pipeline_bench [--bytes B] [--rounds R] [--stages N,...] [--dir D]");
    }
  }
  if (bytes < 0 || rounds < 0) fail("arguments", "negative");
  if (dir.empty()) dir = pick_temp_dir();

  setting s;
  s.dir = dir;
  s.input = dir + "krel-pipeline-input";
  s.output = dir + "krel-pipeline-output";
  std::string input(static_cast<size_t>(bytes), '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 131 + (i >> 8));
  {
    const int fd = open(s.input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
      fail_errno("writing the input");
    close(fd);
  }

  std::printf("N stages of %s over %ld bytes, temporary files in %s\n", cat_path, bytes,
              dir.c_str());
  std::printf("%-7s %-24s %8s %12s %14s %10s\n", "stages", "pipeline", "rounds", "median (us)",
              "per stage (us)", "vs by hand");
  for (int stages : stage_counts) {
    pipeline pipelines[] = {
        {"runner", "files", runner_files, {}},
        {"by hand", "files", by_hand_files_kept, {}},
        {"by hand, reopened", "files", by_hand_files_reopened, {}},
        {"runner", "pipes", runner_pipes, {}},
        {"by hand", "pipes", by_hand_pipes, {}},
    };
    const int count = static_cast<int>(sizeof pipelines / sizeof pipelines[0]);
    // About the same time for every stage count, and never fewer than 15 runs.
    const long n = rounds > 0 ? rounds : std::max(15L, 2000L / stages);
    for (pipeline& p : pipelines) p.run(s, stages);  // warm-up
    for (long round = 0; round < n; ++round) {
      for (int k = 0; k < count; ++k) {
        pipeline& p = pipelines[(round + k) % count];
        unlink(s.output.c_str());
        const double begin = now_us();
        p.run(s, stages);
        p.samples.push_back(now_us() - begin);
        if (read_file(s.output) != input) fail(p.name, "the output differs from the input");
      }
    }
    for (const pipeline& p : pipelines) {
      const pipeline& by_hand =
          std::strcmp(p.joined_by, "files") == 0 ? pipelines[1] : pipelines[4];
      const std::string label = std::string(p.name) + " (" + p.joined_by + ")";
      std::printf("%-7d %-24s %8ld %12.1f %14.1f %9.2fx\n", stages, label.c_str(), n, p.median(),
                  p.median() / stages, p.median() / by_hand.median());
    }
  }
  unlink(s.input.c_str());
  unlink(s.output.c_str());
  return 0;
}
