/* The one child program of the tests: the runner's tests start it directly,
 * and the wrappers' tests install it as the tool they wrap. It is driven in
 * either of two ways.
 *
 * Actions, when its first argument is one of the words below (or "--"): it
 * carries them out in order.
 *   fds          prints "fds:" and " <n>" for each descriptor it holds, then "\n"
 *   extra-fds    the same for the descriptors above 2 only, after "extra fds:"
 *   closed <n>   ends with status 3 unless descriptor n is closed
 *   sigs         prints its blocked and ignored signals as the SigBlk and SigIgn
 *                lines of Linux's /proc/self/status (signal_state.h)
 *   env          prints each environment entry followed by "\n"
 *   argv         prints each argument (its own name included) followed by "\n"
 *   cat          copies standard input to standard output
 *   out <n>      writes n bytes of the test pattern to standard output
 *   err <n>      writes n bytes of the test pattern to standard error
 *   say <text>   writes text to standard output; saye <text> to standard error
 *   cpu <ms>     spins until it has used ms milliseconds of processor time
 *   sleep <ms>   sleeps
 *   exit <n>     ends with status n
 *   signal <n>   ends by signal n, without a core dump
 *   --           ends the actions: the rest are plain arguments (for argv)
 * Without an exit action it ends with status 0. A failing action ends it with
 * status 100 and a line on standard error.
 *
 * As a wrapped tool (any other first argument, or none): its arguments belong
 * to the wrapper, so its environment drives it. It appends its argument vector
 * (one argument per line, each as "<length>:<bytes>") and then its standard
 * input to the file named by FAKE_TOOL_LOG, then ends as FAKE_TOOL_SIGNAL
 * (kill itself) or FAKE_TOOL_EXIT (exit code) say; FAKE_TOOL_STDOUT /
 * FAKE_TOOL_STDERR are written to its standard output / error first.
 * Before anything else, FAKE_TOOL_FDS=<path> puts in <path> the descriptors
 * below 64 that were open when it started, in decimal, separated by spaces.
 * Then FAKE_TOOL_SIGS=<path> puts in <path> the lines "sigs" prints.
 * For the fault tests, in this order:
 *   FAKE_TOOL_CAT             (without FAKE_TOOL_LOG) copies standard input to
 *                             standard output
 *   FAKE_TOOL_CLOSE_STDOUT    closes standard output right after FAKE_TOOL_STDOUT
 *   FAKE_TOOL_FLOOD=<n>       writes n bytes to standard output and n bytes to
 *                             standard error at once, in alternating pieces of
 *                             about 64 KiB: the test pattern on standard output,
 *                             its upper-case form on standard error
 *   FAKE_TOOL_PIDFILE=<path>  once all its output is written, its process id in
 *                             decimal is put in <path> (written aside, then
 *                             renamed into place)
 *   FAKE_TOOL_PAUSE           then waits until a signal ends it
 *   FAKE_TOOL_CORE            with FAKE_TOOL_SIGNAL: core dumps allowed
 * A failed write of the flood or the copy ends it with status 122.
 *
 * Byte i of the test pattern is 'a' + i % 26 (upper case: 'A' + i % 26), the
 * same for every write. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "signal_state.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

extern char** environ;

/* --- shared by both ways of driving it ------------------------------------ */

static int write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    length -= (size_t)n;
  }
  return 0;
}

/* A whole number of pattern periods, so that consecutive blocks continue it. */
enum { pattern_block = 26 * 2520 };

static void fill_pattern(char* block, char first) {
  for (int i = 0; i < pattern_block; ++i) block[i] = (char)(first + i % 26);
}

static int copy_input(void) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || write_all(1, buffer, (size_t)n) != 0) return -1;
  }
}

/* --- actions ---------------------------------------------------------------- */

static _Noreturn void fail(const char* what) {
  const char* text = strerror(errno);
  (void)!write(2, "test_child: ", 12);
  (void)!write(2, what, strlen(what));
  (void)!write(2, ": ", 2);
  (void)!write(2, text, strlen(text));
  (void)!write(2, "\n", 1);
  _exit(100);
}

static void put(int fd, const char* data, size_t length) {
  if (write_all(fd, data, length) != 0) fail("write");
}

static void put_text(int fd, const char* text) { put(fd, text, strlen(text)); }

static void put_pattern(int fd, unsigned long count) {
  static char block[pattern_block];
  fill_pattern(block, 'a');
  while (count > 0) {
    size_t n = count < sizeof block ? count : sizeof block;
    put(fd, block, n);
    count -= n;
  }
}

/* Descriptors from `first` up (below 4096), as " <n>" each after `head`, on
 * one line. Each number is asked about in turn: that needs neither a free
 * descriptor nor a list of them that only some systems have. */
static void list_fds(const char* head, int first) {
  static char line[4096 * 6 + 16];
  size_t used = strlen(head);
  memcpy(line, head, used);
  for (int fd = first; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) continue;
    used += (size_t)sprintf(line + used, " %d", fd);
  }
  line[used++] = '\n';
  put(1, line, used);
}

/* The blocked and ignored signals, written on `out`. */
static void print_signal_state(int out) {
  char text[signal_state_size];
  signal_state_lines(text);
  put_text(out, text);
}

static double cpu_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static _Noreturn void die_by_signal(int signal_number) {
  /* A core dump would set the core flag in the wait status the tests compare.
   * No core file may be written; Linux hands the core to a program when its
   * core_pattern says so whatever the limit, but not a process's that is not
   * dumpable. */
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
#if defined(__linux__)
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, NULL);
  kill(getpid(), signal_number);
  fail("still alive after kill");
}

static const char* const action_words[] = {"--",   "fds",   "extra-fds", "closed", "sigs", "env",
                                           "argv", "cat",   "out",       "err",    "say",  "saye",
                                           "cpu",  "sleep", "exit",      "signal"};

static bool is_action(const char* word) {
  for (size_t i = 0; i < sizeof action_words / sizeof action_words[0]; ++i) {
    if (strcmp(word, action_words[i]) == 0) return true;
  }
  return false;
}

/* The number after action i, which it consumes. */
static unsigned long number_after(int argc, char** argv, int* i) {
  if (*i + 1 >= argc) {
    errno = EINVAL;
    fail(argv[*i]);
  }
  ++*i;
  return strtoul(argv[*i], NULL, 10);
}

static int run_actions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* action = argv[i];
    if (strcmp(action, "--") == 0) {
      break;
    } else if (strcmp(action, "fds") == 0) {
      list_fds("fds:", 0);
    } else if (strcmp(action, "extra-fds") == 0) {
      list_fds("extra fds:", 3);
    } else if (strcmp(action, "closed") == 0) {
      if (fcntl((int)number_after(argc, argv, &i), F_GETFD) != -1) _exit(3);
    } else if (strcmp(action, "sigs") == 0) {
      print_signal_state(1);
    } else if (strcmp(action, "env") == 0) {
      for (char** e = environ; *e != NULL; ++e) {
        put_text(1, *e);
        put_text(1, "\n");
      }
    } else if (strcmp(action, "argv") == 0) {
      for (int k = 0; k < argc; ++k) {
        put_text(1, argv[k]);
        put_text(1, "\n");
      }
    } else if (strcmp(action, "cat") == 0) {
      if (copy_input() != 0) fail("cat");
    } else if (strcmp(action, "out") == 0) {
      put_pattern(1, number_after(argc, argv, &i));
    } else if (strcmp(action, "err") == 0) {
      put_pattern(2, number_after(argc, argv, &i));
    } else if (strcmp(action, "say") == 0 || strcmp(action, "saye") == 0) {
      if (i + 1 >= argc) {
        errno = EINVAL;
        fail(action);
      }
      put_text(action[3] == 'e' ? 2 : 1, argv[++i]);
    } else if (strcmp(action, "cpu") == 0) {
      const double until = cpu_ms() + (double)number_after(argc, argv, &i);
      volatile unsigned long spin = 0;
      while (cpu_ms() < until) spin = spin + 1;
    } else if (strcmp(action, "sleep") == 0) {
      const unsigned long ms = number_after(argc, argv, &i);
      struct timespec pause_for = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
      while (nanosleep(&pause_for, &pause_for) < 0 && errno == EINTR) {
      }
    } else if (strcmp(action, "exit") == 0) {
      _exit((int)number_after(argc, argv, &i));
    } else if (strcmp(action, "signal") == 0) {
      die_by_signal((int)number_after(argc, argv, &i));
    } else {
      errno = EINVAL;
      fail(action);
    }
  }
  return 0;
}

/* --- a wrapped tool ------------------------------------------------------- */

static void write_pid_file(const char* path) {
  char aside[4096];
  char text[32];
  snprintf(aside, sizeof aside, "%s.new", path);
  int length = snprintf(text, sizeof text, "%ld\n", (long)getpid());
  FILE* f = fopen(aside, "w");
  if (f == NULL) exit(123);
  fwrite(text, 1, (size_t)length, f);
  if (fclose(f) != 0 || rename(aside, path) != 0) exit(123);
}

/* Both streams grow together, so a reader that drains one before the other
 * would stall the tool. */
static void flood(unsigned long long count) {
  static char lower[pattern_block], upper[pattern_block];
  fill_pattern(lower, 'a');
  fill_pattern(upper, 'A');
  unsigned long long left = count;
  while (left > 0) {
    size_t n = left < pattern_block ? (size_t)left : pattern_block;
    if (write_all(1, lower, n) != 0 || write_all(2, upper, n) != 0) exit(122);
    left -= n;
  }
}

/* Looked at before anything is opened, which would take the lowest free slot. */
static void write_open_fds(const char* path) {
  int open_fds[64];
  int count = 0;
  for (int fd = 0; fd < 64; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) open_fds[count++] = fd;
  }
  FILE* f = fopen(path, "w");
  if (f == NULL) exit(124);
  for (int i = 0; i < count; ++i) fprintf(f, "%s%d", i > 0 ? " " : "", open_fds[i]);
  if (fclose(f) != 0) exit(124);
}

static int run_as_tool(int argc, char** argv) {
  const char* fds = getenv("FAKE_TOOL_FDS");
  if (fds != NULL && *fds != '\0') write_open_fds(fds);
  const char* sigs = getenv("FAKE_TOOL_SIGS");
  if (sigs != NULL && *sigs != '\0') {
    const int fd = open(sigs, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 124;
    print_signal_state(fd);
    close(fd);
  }
  const char* log = getenv("FAKE_TOOL_LOG");
  if (log != NULL && *log != '\0') {
    FILE* f = fopen(log, "ab");
    if (f == NULL) return 120;
    fprintf(f, "argc=%d\n", argc);
    for (int i = 0; i < argc; ++i) {
      fprintf(f, "%zu:", strlen(argv[i]));
      fwrite(argv[i], 1, strlen(argv[i]), f);
      fputc('\n', f);
    }
    fputs("stdin:", f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) fwrite(buf, 1, n, f);
    fclose(f);
  }
  if ((log == NULL || *log == '\0') && getenv("FAKE_TOOL_CAT") != NULL && copy_input() != 0) {
    exit(122);
  }
  const char* out = getenv("FAKE_TOOL_STDOUT");
  if (out != NULL) fputs(out, stdout);
  fflush(stdout);
  if (getenv("FAKE_TOOL_CLOSE_STDOUT") != NULL) close(1);
  const char* err = getenv("FAKE_TOOL_STDERR");
  if (err != NULL) fputs(err, stderr);
  fflush(NULL);
  const char* flood_size = getenv("FAKE_TOOL_FLOOD");
  if (flood_size != NULL) flood(strtoull(flood_size, NULL, 10));
  const char* pid_file = getenv("FAKE_TOOL_PIDFILE");
  if (pid_file != NULL && *pid_file != '\0') write_pid_file(pid_file);
  if (getenv("FAKE_TOOL_PAUSE") != NULL) {
    for (;;) pause();
  }

  const char* sig = getenv("FAKE_TOOL_SIGNAL");
  if (sig != NULL && *sig != '\0') {
    struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
    if (getenv("FAKE_TOOL_CORE") != NULL) setrlimit(RLIMIT_CORE, &core);
    int s = atoi(sig);
    signal(s, SIG_DFL);
    raise(s);
    return 121;
  }
  const char* code = getenv("FAKE_TOOL_EXIT");
  return code != NULL ? atoi(code) : 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && is_action(argv[1])) return run_actions(argc, argv);
  return run_as_tool(argc, argv);
}
