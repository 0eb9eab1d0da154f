/*
 * Turns launch and status results into short strings that tests can compare whole, with
 * errno_name() supplying the error part of a failure.
 */
#include "runner_text.h"

#include <cerrno>

#include "child_process.h"

std::string errno_name(int e) {
  switch (e) {
    case 0:
      return "0";
    case EBADF:
      return "EBADF";
    case EMFILE:
      return "EMFILE";
    case ENOENT:
      return "ENOENT";
    case EROFS:
      return "EROFS";
    default:
      return std::to_string(e);
  }
}

std::string text_of(const char* what, int err) {
  // With a null `what`, `err` is left out, whatever it holds.
  return what == nullptr ? "null" : std::string(what) + " " + errno_name(err);
}

std::string launch_words(pex_runner* r, int flags, const std::vector<std::string>& words,
                         const char* outname) {
  std::vector<std::string> owned = words;
  std::vector<char*> argv;
  // These pointers reach into `owned`, so it must not change before the launch returns.
  for (std::string& w : owned) argv.push_back(w.data());
  // Also keeps argv[0] readable when `words` is empty; it is then null.
  argv.push_back(nullptr);
  int err = -1;
  // Read only once the launch has stored it: the arguments of one call may be
  // evaluated in any order.
  const char* what = pex_launch(r, flags, argv[0], argv.data(), outname, nullptr, &err);
  return text_of(what, err);
}

std::string statuses(pex_runner* r, int n) {
  std::vector<int> v(static_cast<std::size_t>(n), -1);
  if (pex_get_status(r, n, v.data()) != 1) return "pex_get_status failed " + errno_name(errno);
  std::string text;
  for (int s : v) {
    // Testing the text so far avoids a leading comma.
    if (!text.empty()) text += ',';
    text += describe_status(s);
  }
  return text;
}
