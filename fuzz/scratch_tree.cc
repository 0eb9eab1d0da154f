#include "scratch_tree.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace {

std::string tree_root;

[[noreturn]] void give_up(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) give_up("mkdir " + path);
}

void make_file(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) give_up("create " + path);
  close(fd);
  if (chmod(path.c_str(), mode) != 0) give_up("chmod " + path);
}

void make_link(const char* target, const std::string& path) {
  if (symlink(target, path.c_str()) != 0) give_up("symlink " + path);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

void remove_tree() {
  if (!tree_root.empty()) nftw(tree_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& scratch_tree() {
  if (!tree_root.empty()) return tree_root;

  const char* base = std::getenv("KREL_FUZZ_SCRATCH");
  if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::string pattern = std::string(base) + "/krel-fuzz-tree-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) give_up("mkdtemp " + pattern);
  char real[PATH_MAX];
  if (realpath(pattern.c_str(), real) == nullptr) give_up("realpath " + pattern);
  tree_root = real;
  std::atexit(remove_tree);

  const std::string& r = tree_root;
  for (const char* d : {"/bin", "/bin/sub", "/dir", "/dir/ar", "/lib", "/lnk", "/sub", "/opt",
                        "/opt/x", "/opt/x/bin", "/usr", "/usr/bin", "/a:b", "/a:b/bin"}) {
    make_dir(r + d);
  }
  make_file(r + "/bin/ar", 0755);
  make_file(r + "/bin/krel-ar", 0755);
  make_file(r + "/dir/nm", 0755);
  make_file(r + "/bin/nm", 0644);
  make_file(r + "/sub/file", 0644);
  make_file(r + "/bin/sub/file", 0644);
  make_file(r + "/lib/libvrell_plugin.so", 0644);
  make_file(r + "/opt/x/bin/krel-ar", 0755);
  make_file(r + "/a:b/bin/krel-ar", 0755);
  make_link("../bin/ar", r + "/lnk/ar");
  make_link("../dir/ar", r + "/lnk/nm");
  make_link("missing", r + "/lnk/dead");
  make_link("loop", r + "/lnk/loop");
  make_link("../../opt/x/bin/krel-ar", r + "/usr/bin/krel-ar");

  if (chdir(r.c_str()) != 0) give_up("chdir " + r);
  return tree_root;
}
