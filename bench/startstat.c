/* Times whole-process starts, interleaved: each round starts every command
 * once, in turn, and waits for it. Prints per command the median, minimum and
 * maximum wall time of one start in microseconds and the largest peak resident
 * memory (KiB) that wait4 reported for it.
 *
 * Memory is measured in a pass of its own with fork() instead of posix_spawn():
 * a child made with CLONE_VM shares this process's memory until it execs, and
 * the kernel counts that memory's high-water mark into the child's figure. A
 * forked child only brings this small program's own written pages.
 *
 * usage: startstat ROUNDS NAME [VAR=VALUE ...] -- CMD ARGS... ;; NAME ... ;; ...
 * Each command's standard output and error go to /dev/null. The assignments
 * between a name and its "--" hold for that command alone: its environment is
 * ours with each of them put in place (added, or replacing the variable's
 * value). */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { max_commands = 32 };

struct command {
  const char* name;
  char** argv;
  char** envp;
  double* micros;
  long peak_kib;
  int failures;
};

/* Our environment with `count` assignments put in place. */
static char** environment_with(char** assignments, int count) {
  int n = 0;
  while (environ[n] != NULL) ++n;
  char** envp = calloc((size_t)(n + count + 1), sizeof(char*));
  if (envp == NULL) {
    perror("calloc");
    exit(1);
  }
  int used = 0;
  for (int i = 0; i < n; ++i) {
    int replaced = 0;
    for (int k = 0; k < count && !replaced; ++k) {
      size_t name_length = (size_t)(strchr(assignments[k], '=') - assignments[k]);
      replaced = strncmp(environ[i], assignments[k], name_length + 1) == 0;
    }
    if (!replaced) envp[used++] = environ[i];
  }
  for (int k = 0; k < count; ++k) envp[used++] = assignments[k];
  envp[used] = NULL;
  return envp;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s ROUNDS NAME [VAR=VALUE ...] -- CMD ARGS... [;; NAME ...]\n",
            argv[0]);
    return 2;
  }
  int rounds = atoi(argv[1]);
  struct command cmds[max_commands];
  int n = 0;
  for (int i = 2; i < argc && n < max_commands;) {
    struct command* c = &cmds[n++];
    c->name = argv[i];
    int first = i + 1;
    int dashes = first;
    while (dashes < argc && strcmp(argv[dashes], "--") != 0 && strchr(argv[dashes], '=') != NULL)
      ++dashes;
    if (dashes + 1 >= argc || strcmp(argv[dashes], "--") != 0) {
      fprintf(stderr, "expected NAME [VAR=VALUE ...] -- CMD\n");
      return 2;
    }
    c->envp = dashes > first ? environment_with(&argv[first], dashes - first) : environ;
    c->argv = &argv[dashes + 1];
    int j = dashes + 1;
    while (j < argc && strcmp(argv[j], ";;") != 0) ++j;
    argv[j < argc ? j : argc] = NULL;
    c->micros = calloc((size_t)rounds, sizeof(double));
    c->peak_kib = 0;
    c->failures = 0;
    i = j + 1;
  }

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < n; ++k) {
      struct command* c = &cmds[k];
      struct timespec t0, t1;
      pid_t pid;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      if (posix_spawn(&pid, c->argv[0], &quiet, NULL, c->argv, c->envp) != 0) {
        perror(c->argv[0]);
        return 1;
      }
      int status;
      struct rusage ru;
      wait4(pid, &status, 0, &ru);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      c->micros[r] =
          (double)(t1.tv_sec - t0.tv_sec) * 1e6 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e3;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c->failures++;
    }
  }
  for (int r = 0; r < 10; ++r) {
    for (int k = 0; k < n; ++k) {
      struct command* c = &cmds[k];
      pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execve(c->argv[0], c->argv, c->envp);
        _exit(127);
      }
      int status;
      struct rusage ru;
      wait4(pid, &status, 0, &ru);
      if (ru.ru_maxrss > c->peak_kib) c->peak_kib = ru.ru_maxrss;
    }
  }
  for (int k = 0; k < n; ++k) {
    struct command* c = &cmds[k];
    qsort(c->micros, (size_t)rounds, sizeof(double), by_value);
    printf("%s median_us=%.1f min_us=%.1f max_us=%.1f peak_kib=%ld failures=%d\n", c->name,
           c->micros[rounds / 2], c->micros[0], c->micros[rounds - 1], c->peak_kib, c->failures);
  }
  return 0;
}
