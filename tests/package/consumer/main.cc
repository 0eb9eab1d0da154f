// Runs `echo hello from the runner | tr a-z A-Z` with the installed runner and
// prints what the pipeline wrote.
#include <cstdio>
#include <cstdlib>

#include "pex/pex.h"
#include "support/join.h"

int main() {
  pex_runner* r = pex_new(PEX_PIPES, "pipeline_demo", nullptr);
  char* words = join_strings("hello from ", "the runner", nullptr);
  char* echo_argv[] = {const_cast<char*>("echo"), words, nullptr};
  char* tr_argv[] = {const_cast<char*>("tr"), const_cast<char*>("a-z"), const_cast<char*>("A-Z"),
                     nullptr};
  int err = 0;
  const char* failed = pex_launch(r, PEX_PATH_SEARCH, "echo", echo_argv, nullptr, nullptr, &err);
  if (failed == nullptr)
    failed = pex_launch(r, PEX_PATH_SEARCH, "tr", tr_argv, nullptr, nullptr, &err);
  if (failed != nullptr) {
    std::fprintf(stderr, "pipeline: %s (%d)\n", failed, err);
    return 1;
  }
  std::FILE* out = pex_output_stream(r, 0);
  int c;
  while (out != nullptr && (c = std::getc(out)) != EOF) std::putchar(c);
  int statuses[2];
  int ok = pex_get_status(r, 2, statuses);
  pex_release(r);
  std::free(words);
  return ok && statuses[0] == 0 && statuses[1] == 0 ? 0 : 1;
}
