/* A stand-in for a wrapped tool. It appends its argument vector (one argument
 * per line, each as "<length>:<bytes>") and then its standard input to the
 * file named by FAKE_TOOL_LOG, then ends as FAKE_TOOL_SIGNAL (kill itself) or
 * FAKE_TOOL_EXIT (exit code) say; FAKE_TOOL_STDOUT / FAKE_TOOL_STDERR are
 * written to its standard output / error first.
 *
 * Before anything else, FAKE_TOOL_FDS=<path> puts in <path> the descriptors
 * below 64 that were open when it started, in decimal, separated by spaces.
 *
 * For the fault tests, in this order:
 *   FAKE_TOOL_CAT             (without FAKE_TOOL_LOG) copies standard input to
 *                             standard output
 *   FAKE_TOOL_CLOSE_STDOUT    closes standard output right after FAKE_TOOL_STDOUT
 *   FAKE_TOOL_FLOOD=<n>       writes n bytes to standard output and n bytes to
 *                             standard error at once, in alternating pieces of
 *                             about 64 KiB: byte i is 'a' + i % 26 on standard
 *                             output and 'A' + i % 26 on standard error
 *   FAKE_TOOL_PIDFILE=<path>  once all its output is written, its process id in
 *                             decimal is put in <path> (written aside, then
 *                             renamed into place)
 *   FAKE_TOOL_PAUSE           then waits until a signal ends it
 * A failed write of the flood or the copy ends it with status 122. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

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

static void copy_input(void) {
  char buf[65536];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || write_all(1, buf, (size_t)n) != 0) exit(122);
  }
}

/* Both streams grow together, so a reader that drains one before the other
 * would stall the tool. */
static void flood(unsigned long long count) {
  enum { piece = 26 * 2521 };
  static char lower[piece], upper[piece];
  for (int i = 0; i < piece; ++i) {
    lower[i] = (char)('a' + i % 26);
    upper[i] = (char)('A' + i % 26);
  }
  unsigned long long left = count;
  while (left > 0) {
    size_t n = left < piece ? (size_t)left : piece;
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

int main(int argc, char** argv) {
  const char* fds = getenv("FAKE_TOOL_FDS");
  if (fds != NULL && *fds != '\0') write_open_fds(fds);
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
  if ((log == NULL || *log == '\0') && getenv("FAKE_TOOL_CAT") != NULL) copy_input();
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
