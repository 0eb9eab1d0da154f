// Runs `echo hello from the runner | tr a-z A-Z` with the installed runner and
// prints what the pipeline wrote; and looks `tr` up along PATH with a filter,
// whose record must tell the file's size as this program's own stat() does,
// whatever large-file settings this program was compiled with.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pex/pex.h"
#include "search/dir_list.h"
#include "support/join.h"

namespace {

const char* note_size(const char*, const dir_list_file* file, void* context) {
  *static_cast<std::uint64_t*>(context) = file->size;
  return nullptr;
}

bool filter_sees_the_size() {
  dir_list dirs{};
  dir_list_add_env("PATH", &dirs);
  std::uint64_t size = 0;
  char* tr = dir_list_locate_filtered(&dirs, "tr", X_OK, note_size, &size);
  struct stat st;
  const bool same = tr != nullptr && stat(tr, &st) == 0 && size > 0 &&
                    size == static_cast<std::uint64_t>(st.st_size);
  if (!same) std::fprintf(stderr, "lookup: the filter saw size %llu\n", (unsigned long long)size);
  std::free(tr);
  return same;
}

}  // namespace

int main() {
  if (!filter_sees_the_size()) return 1;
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
