// A copy of a text with unreadable pages around it, for the functions that
// walk a path byte by byte: one at the very start of its page (nothing before
// its first byte can be read) and one that ends at the end of its page
// (nothing after its terminator can be read). A read outside the text ends
// the test with SIGSEGV instead of going unseen.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace search_test {

class GuardedText {
 public:
  enum class side { at_page_start, at_page_end };

  GuardedText(const std::string& text, side where) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = text.size() + 1;
    const size_t body = (size + page - 1) / page * page;
    length_ = body + 2 * page;
    void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      ADD_FAILURE() << "no pages for a guarded text";
      return;
    }
    map_ = static_cast<char*>(map);
    if (mprotect(map_, page, PROT_NONE) != 0 || mprotect(map_ + page + body, page, PROT_NONE) != 0)
      ADD_FAILURE() << "the guard pages could not be made unreadable";
    char* at = where == side::at_page_start ? map_ + page : map_ + page + body - size;
    std::memcpy(at, text.c_str(), size);
    copy_ = at;
  }
  ~GuardedText() {
    if (map_ != nullptr) munmap(map_, length_);
  }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  const char* c_str() const { return copy_; }

 private:
  char* map_ = nullptr;
  size_t length_ = 0;
  const char* copy_ = "";
};

}  // namespace search_test
