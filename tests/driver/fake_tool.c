/* A stand-in for a wrapped tool. It appends its argument vector (one argument
 * per line, each as "<length>:<bytes>") and then its standard input to the
 * file named by FAKE_TOOL_LOG, then ends as FAKE_TOOL_SIGNAL (kill itself) or
 * FAKE_TOOL_EXIT (exit code) say; FAKE_TOOL_STDOUT / FAKE_TOOL_STDERR are
 * written to its standard output / error first. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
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
  const char* out = getenv("FAKE_TOOL_STDOUT");
  if (out != NULL) fputs(out, stdout);
  const char* err = getenv("FAKE_TOOL_STDERR");
  if (err != NULL) fputs(err, stderr);
  fflush(NULL);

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
