// Micro-benchmarks of what a wrapper does at every start: looking a file up in
// a directory list, computing a relocated directory, joining strings. The
// lookup reports how many allocations it made per call: one, however long the
// list.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "krel_config.h"
#include "search/dir_list.h"
#include "search/relocate.h"
#include "support/join.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
long allocations = 0;
}

// Counts the process's allocations; everything else is glibc's.
extern "C" void* malloc(size_t n) {
  ++allocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  ++allocations;
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  ++allocations;
  return __libc_realloc(p, n);
}

namespace {

// A scratch directory holding one executable "tool"; the list has `count`
// prefixes of which only the last holds it.
struct lookup_fixture {
  std::string dir;
  dir_list list{};
  explicit lookup_fixture(int count) {
    char tmpl[] = "/tmp/krel-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string tool = dir + "/tool";
    std::FILE* f = std::fopen(tool.c_str(), "w");
    std::fclose(f);
    chmod(tool.c_str(), 0755);
    for (int i = 0; i < count - 1; ++i)
      dir_list_append(&list, (dir + "/missing" + std::to_string(i) + "/").c_str());
    dir_list_append(&list, (dir + "/").c_str());
  }
  ~lookup_fixture() {
    unlink((dir + "/tool").c_str());
    rmdir(dir.c_str());
  }
};

void BM_dir_list_locate(benchmark::State& state) {
  lookup_fixture fx(static_cast<int>(state.range(0)));
  long before = allocations;
  for (auto _ : state) {
    char* found = dir_list_locate(&fx.list, "tool", X_OK);
    benchmark::DoNotOptimize(found);
    free(found);
  }
  state.counters["allocs/lookup"] =
      static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_dir_list_locate)->Arg(10)->Arg(1000)->Arg(10000);

void BM_relocated_prefix(benchmark::State& state) {
  for (auto _ : state) {
    char* lib =
        relocated_prefix("/opt/x/bin/krel-ar", krel_configured_bindir, krel_configured_libdir);
    benchmark::DoNotOptimize(lib);
    free(lib);
  }
}
BENCHMARK(BM_relocated_prefix);

// A file at the end of a directory path of about `depth` bytes in 9-byte
// components, and a link to it beside the scratch directory's root: its
// resolution walks every component of the path behind the link.
struct deep_fixture {
  std::string dir;
  std::string file;
  std::string link;
  explicit deep_fixture(long depth) {
    char tmpl[] = "/tmp/krel-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string at = dir;
    while (static_cast<long>(at.size()) < depth) {
      char name[16];
      std::snprintf(name, sizeof name, "/%08zu", at.size());
      at += name;
      mkdir(at.c_str(), 0755);
    }
    file = at + "/krel-nm";
    std::fclose(std::fopen(file.c_str(), "w"));
    link = dir + "/link";
    symlink(file.c_str(), link.c_str());
  }
  ~deep_fixture() {
    unlink(link.c_str());
    unlink(file.c_str());
    for (std::string at = file.substr(0, file.rfind('/')); at.size() > dir.size();
         at.resize(at.rfind('/'))) {
      rmdir(at.c_str());
    }
    rmdir(dir.c_str());
  }
};

// Resolving the link, and the file's own path, at 1,000 to 3,000 bytes: the
// cost grows with the depth, by the same amount whichever way in.
void BM_resolved_path_dup(benchmark::State& state) {
  deep_fixture fx(state.range(0));
  const std::string& path = state.range(1) != 0 ? fx.link : fx.file;
  for (auto _ : state) {
    char* resolved = resolved_path_dup(path.c_str());
    if (resolved == nullptr || fx.file != resolved) state.SkipWithError("wrong resolution");
    free(resolved);
  }
  state.SetLabel(state.range(1) != 0 ? "through a link" : "by the real path");
}
BENCHMARK(BM_resolved_path_dup)->ArgsProduct({{1000, 2000, 3000}, {0, 1}});

void BM_join_strings(benchmark::State& state) {
  for (auto _ : state) {
    // The tool directory entry as the wrappers make it.
    char* s = join_strings(krel_configured_libdir, krel_tool_dir_from_libdir, nullptr);
    benchmark::DoNotOptimize(s);
    free(s);
  }
}
BENCHMARK(BM_join_strings);

}  // namespace

BENCHMARK_MAIN();
