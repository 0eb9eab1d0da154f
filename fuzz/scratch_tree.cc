/*
 * The first call picks a parent directory, fills a fresh tree below it and enters it; two
 * function-local statics let later calls return at once.
 */
#include "scratch_tree.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "scratch_dir.h"

namespace {

std::string scratch_parent() {
  // A variable set to the empty text counts as unset, so the next one is tried.
  for (const char* name : {"KREL_FUZZ_SCRATCH", "TMPDIR"}) {
    const char* base = std::getenv(name);
    if (base != nullptr && *base != '\0') return base;
  }
  return "/tmp";
}

}  // namespace

const std::string& scratch_tree() {
  // Removed with the process's static objects when it exits.
  static const scratch_dir tree(scratch_parent());
  static bool made = false;
  if (made) return tree.path();
  made = true;

  for (const char* d :
       {"bin/sub", "dir/ar", "lib", "lnk", "sub", "opt/x/bin", "usr/bin", "a:b/bin"}) {
    tree.dir(d);
  }
  tree.file("bin/ar", 0755);
  tree.file("bin/krel-ar", 0755);
  tree.file("dir/nm", 0755);
  tree.file("bin/nm", 0644);
  tree.file("sub/file", 0644);
  tree.file("bin/sub/file", 0644);
  tree.file("lib/libvrell_plugin.so", 0644);
  tree.file("opt/x/bin/krel-ar", 0755);
  // PATH splits at ':', so an element naming this directory is searched as "a" and "b/bin",
  // neither of which exists.
  tree.file("a:b/bin/krel-ar", 0755);
  tree.link("lnk/ar", "../bin/ar");
  tree.link("lnk/nm", "../dir/ar");
  tree.link("lnk/dead", "missing");
  // Names itself, so following it fails with ELOOP.
  tree.link("lnk/loop", "loop");
  tree.link("usr/bin/krel-ar", "../../opt/x/bin/krel-ar");

  if (chdir(tree.path().c_str()) != 0) {
    std::perror(("chdir " + tree.path()).c_str());
    std::abort();
  }
  return tree.path();
}
