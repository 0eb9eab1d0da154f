/*
 * Drives the runner for the tests and turns its results into short strings that one comparison can
 * check. launch_child() goes through launch(), which builds the null-ended vectors and passes the
 * outcome to launch_text(); read_all() and statuses() then collect what the children wrote and how
 * they ended.
 */
#include "windows_runner.h"

#include <cerrno>
#include <utility>

#include "windows/child_process.h"

text_vector::text_vector(std::vector<std::string> words) : words_(std::move(words)) {
  // Pointers are taken only once words_ has its final size: growing or copying it later would
  // leave them dangling.
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

std::vector<std::string> child_args(const std::vector<std::string>& words) {
  std::vector<std::string> args = {KREL_TEST_CHILD};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

std::string errno_name(int number) {
  switch (number) {
    case 0:
      return "0";
    case ENOENT:
      return "ENOENT";
    case ENOEXEC:
      return "ENOEXEC";
    case EACCES:
      return "EACCES";
    case EILSEQ:
      return "EILSEQ";
    case EINVAL:
      return "EINVAL";
    case E2BIG:
      return "E2BIG";
    case ENOMEM:
      return "ENOMEM";
    case EAGAIN:
      return "EAGAIN";
    case ENAMETOOLONG:
      return "ENAMETOOLONG";
    case EBADF:
      return "EBADF";
    default:
      return std::to_string(number);
  }
}

std::string launch_text(const char* errmsg, int err) {
  return errmsg == nullptr ? "null" : std::string(errmsg) + " " + errno_name(err);
}

std::string launch(pex_runner* r, int flags, const std::string& program,
                   const std::vector<std::string>& args, const std::vector<std::string>* env,
                   const char* outname, const char* errname) {
  text_vector argv(args);
  // A null env and an empty one differ: the first passes a null pointer, the second a vector
  // holding just the ending null.
  text_vector envp(env != nullptr ? *env : std::vector<std::string>{});
  // If a failing call left this unset, the result would end in "-1".
  int err = -1;
  const char* errmsg =
      pex_launch_with_env(r, flags, program.c_str(), argv.get(),
                          env != nullptr ? envp.get() : nullptr, outname, errname, &err);
  return launch_text(errmsg, err);
}

std::string launch_child(pex_runner* r, int flags, const std::vector<std::string>& words,
                         const char* outname, const char* errname) {
  return launch(r, flags, KREL_TEST_CHILD, child_args(words), nullptr, outname, errname);
}

std::string read_all(FILE* stream) {
  if (stream == nullptr) return "(no stream)";
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, n);
  return bytes;
}

std::string statuses(pex_runner* r, int count) {
  std::vector<int> codes(static_cast<size_t>(count), -1);
  if (pex_get_status(r, count, codes.data()) != 1) {
    return "pex_get_status failed " + errno_name(errno);
  }
  std::string text;
  for (int code : codes) {
    if (!text.empty()) text += ',';
    // Codes such as 0xC0000005 are negative as an int; the cast gives back the same 32 bits
    // unsigned.
    text += describe_exit(static_cast<unsigned int>(code));
  }
  return text;
}
