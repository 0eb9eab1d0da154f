/*
 * Fills a prefix through a child cmake process, then copies in three wrappers.
 */
#include "real_install.h"

#include <cstdio>
#include <cstdlib>

install_tree install_real(const std::string& prefix) {
  child_outcome r = run_program(
      KREL_TEST_CMAKE, {KREL_TEST_CMAKE, "--install", KREL_TEST_BUILD_DIR, "--prefix", prefix},
      {"PATH=/usr/bin:/bin"});
  if (r.exit_code() != 0) {
    std::fprintf(stderr, "cmake --install failed: %s%s\n", r.out.c_str(), r.err.c_str());
    // The returned tree cannot report failure, so the whole test program ends here.
    std::abort();
  }
  install_tree t{prefix};
  // The name is appended directly to bin_dir(), so "ar" becomes krel-ar there.
  for (const char* p : {"ar", "ranlib", "nm"})
    copy_file(wrapper_path(p), t.bin_dir() + "krel-" + p);
  return t;
}
