// Runs a fuzz target over saved inputs without libFuzzer: every file named on
// the command line, and every file in each directory named (not recursively),
// in name order. Used to keep the seed corpora and past findings as regression
// tests in every build, sanitized or not. Exit status 0 when all inputs ran;
// a finding aborts the process with the target's message.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// A target without an initializer of its own gets this one, which does
// nothing. (A weak definition rather than a weak reference: Mach-O links
// refuse a reference that nothing defines.)
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) { return 0; }

namespace {

// Absolute names: the targets may change the current directory.
void collect(const std::string& given, std::vector<std::string>* files) {
  char real[PATH_MAX];
  if (realpath(given.c_str(), real) == nullptr) return;  // a target may have no findings directory
  const std::string path = real;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(path + "/" + name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (stat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files->push_back(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) collect(argv[i], &files);
  LLVMFuzzerInitialize(&argc, &argv);
  if (files.empty()) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs ran\n", files.size());
  return 0;
}
