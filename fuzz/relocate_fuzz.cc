// Relocated prefixes and the path helpers, checked against a model written
// from their definitions: split_dirs, base_name, base_name_dos,
// lexical_path_dup, program_path_dup, relocated_prefix_keep_links and
// relocated_prefix (whose program path is the real path of what the search
// along PATH found).
//
// Input: one flag byte, then NUL-separated strings: the program path, the bin
// directory and the target directory (defaults: /usr/local/bin/ and
// /usr/local/lib/krel/). Flag bits 0-1 pick PATH: a short one into the scratch
// tree, one longer than the search's stack buffer, the empty text, or unset.
// Bits 2-3, when bit 4 is set, pick an argument to pass as null instead.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scratch_tree.h"
#include "search/relocate.h"

extern char** environ;

namespace {

// The PATH settings, installed with putenv() so that switching between them
// allocates nothing per input.
std::string short_path;
std::string long_path;
char empty_path[] = "PATH=";
char unset_path[] = "PATH";

void choose_path(unsigned which) {
  switch (which & 3u) {
    case 0:
      putenv(short_path.data());
      break;
    case 1:
      putenv(long_path.data());
      break;
    case 2:
      putenv(empty_path);
      break;
    default:
      putenv(unset_path);
      break;  // glibc: a name without '=' removes it
  }
}

// Each directory component is the text up to and including a run of '/'; a
// remaining final name is the last component.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  while (i < path.size()) {
    if (path[i] != '/') {
      ++i;
      continue;
    }
    while (i < path.size() && path[i] == '/') ++i;
    out.push_back(path.substr(start, i - start));
    start = i;
  }
  if (start < path.size()) out.push_back(path.substr(start));
  return out;
}

void check_split(const std::string& path) {
  int count = -7;
  char** dirs = split_dirs(path.c_str(), &count);
  std::vector<std::string> want = components(path);
  if (path.empty()) {
    FUZZ_CHECK(dirs == nullptr && count == -7, "split_dirs of the empty path");
    return;
  }
  FUZZ_CHECK(dirs != nullptr, "split_dirs of [" + path + "] failed");
  std::vector<std::string> got;
  for (char** d = dirs; *d != nullptr; ++d) got.push_back(*d);
  FUZZ_CHECK(got == want, "split_dirs of [" + path + "]");
  FUZZ_CHECK(count == static_cast<int>(want.size()), "split_dirs count of [" + path + "]");
  free_split_dirs(dirs);
  free_split_dirs(split_dirs(path.c_str(), nullptr));  // the count is optional
}

void check_base_names(const std::string& path) {
  const char* p = path.c_str();
  std::size_t slash = path.rfind('/');
  const char* want = slash == std::string::npos ? p : p + slash + 1;
  FUZZ_CHECK(base_name(p) == want, "base_name of [" + path + "]");

  std::size_t skip = 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    skip = 2;
  }
  std::size_t sep = path.find_last_of("/\\");
  const char* want_dos = sep == std::string::npos || sep < skip ? p + skip : p + sep + 1;
  FUZZ_CHECK(base_name_dos(p) == want_dos, "base_name_dos of [" + path + "]");
}

// Runs of '/' as one, "." components gone, each ".." taking back the name
// before it (at the root: nothing; in a relative path with none: kept).
std::string lexical_model(const std::string& path) {
  if (path.empty()) return "";
  const bool absolute = path[0] == '/';
  bool names_a_dir = path.back() == '/';
  std::vector<std::string> names;
  int leading_up = 0;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i == path.size()) break;
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(i, end - i);
    i = end;
    if (name == "." || name == "..") names_a_dir = names_a_dir || end == path.size();
    if (name == ".") continue;
    if (name == "..") {
      if (!names.empty()) {
        names.pop_back();
      } else if (!absolute) {
        ++leading_up;
      }
      continue;
    }
    names.push_back(name);
  }
  std::string out = absolute ? "/" : "";
  for (int k = 0; k < leading_up; ++k) out += "../";
  for (const std::string& name : names) out += name + "/";
  if (out.empty()) return "./";
  if (!names_a_dir && out.size() > 1) out.pop_back();
  return out;
}

void check_lexical(const std::string& path) {
  char* got = lexical_path_dup(path.c_str());
  FUZZ_CHECK(got != nullptr, "lexical_path_dup of [" + path + "] failed");
  const std::string want = lexical_model(path);
  FUZZ_CHECK(want == got,
             "lexical_path_dup of [" + path + "] gave [" + got + "], expected [" + want + "]");
  FUZZ_CHECK(std::strlen(got) <= path.size() + 2,
             "lexical_path_dup of [" + path + "] outgrew its block");
  std::free(got);
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program's path as the relocation starts from: a bare name is looked for
// along PATH when that is set.
std::string searched_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (program.find('/') != std::string::npos || path == nullptr) return program;
  std::string value = path;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = value.find(':', start);
    std::string element =
        value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = element.empty()         ? "./" + program
                            : element.back() == '/' ? element + program
                                                    : element + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) return program;
    start = end + 1;
  }
}

struct maybe_string {
  bool set = false;
  std::string text;
};

maybe_string relocation_model(const std::string& full, const std::string& bin,
                              const std::string& target) {
  std::vector<std::string> prog = components(full), b = components(bin);
  if (prog.empty() || b.empty()) return {};
  const int p = static_cast<int>(prog.size()) - 1;
  const int nb = static_cast<int>(b.size());
  if (p == nb) {
    if (p <= 0) return {};
    bool same = true;
    for (int i = 0; i < p; ++i) same = same && prog[i] == b[i];
    if (same) return {};
  }
  std::vector<std::string> t = components(target);
  if (t.empty()) return {};
  int c = 0;
  while (c < nb && c < static_cast<int>(t.size()) && b[c] == t[c]) ++c;
  if (c == 0) return {};
  maybe_string out{true, ""};
  for (int i = 0; i < p; ++i) out.text += prog[i];
  for (int i = c; i < nb; ++i) out.text += "../";
  for (std::size_t i = static_cast<std::size_t>(c); i < t.size(); ++i) out.text += t[i];
  return out;
}

std::string real_or_same(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

void check_result(char* got, const maybe_string& want, const char* which,
                  const std::string& program, const std::string& bin, const std::string& target) {
  const std::string args = std::string(which) + "(" + program + ", " + bin + ", " + target + ")";
  FUZZ_CHECK((got != nullptr) == want.set, args + " gave " + (got ? got : "null") + ", expected " +
                                               (want.set ? want.text : "null"));
  if (got != nullptr) {
    FUZZ_CHECK(want.text == got, args + " gave " + got + ", expected " + want.text);
    std::free(got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& tree = scratch_tree();
  short_path = "PATH=" + tree + "/dir:" + tree + "/usr/bin::" + tree + "/a:b/bin";
  long_path = "PATH=";
  while (long_path.size() < 5000) long_path += "/nonexistent/padding-to-pass-the-stack-buffer:";
  long_path += tree + "/opt/x/bin:";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (short_path.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  const unsigned flags = size > 0 ? data[0] : 0;
  std::vector<std::string> parts =
      split_input(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0, 3);
  const std::string program = parts[0];
  const std::string bin = parts.size() > 1 ? parts[1] : "/usr/local/bin/";
  const std::string target = parts.size() > 2 ? parts[2] : "/usr/local/lib/krel/";
  choose_path(flags);

  for (const std::string* s : {&program, &bin, &target}) {
    check_split(*s);
    check_base_names(*s);
    check_lexical(*s);
  }

  if (flags & 0x10u) {
    const unsigned which = (flags >> 2) & 3u;
    const char* args[3] = {program.c_str(), bin.c_str(), target.c_str()};
    if (which < 3) args[which] = nullptr;
    if (which < 3) {
      FUZZ_CHECK(relocated_prefix(args[0], args[1], args[2]) == nullptr, "a null argument");
      FUZZ_CHECK(relocated_prefix_keep_links(args[0], args[1], args[2]) == nullptr,
                 "a null argument");
      return 0;
    }
  }

  const std::string found = searched_program(program);
  char* path_found = program_path_dup(program.c_str());
  FUZZ_CHECK(path_found != nullptr && found == path_found,
             "program_path_dup(" + program + ") gave " + (path_found ? path_found : "null") +
                 ", expected " + found);
  std::free(path_found);
  check_result(relocated_prefix_keep_links(program.c_str(), bin.c_str(), target.c_str()),
               relocation_model(found, bin, target), "relocated_prefix_keep_links", program, bin,
               target);
  check_result(relocated_prefix(program.c_str(), bin.c_str(), target.c_str()),
               relocation_model(real_or_same(found), bin, target), "relocated_prefix", program, bin,
               target);
  return 0;
}
