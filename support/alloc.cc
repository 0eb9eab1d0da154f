#include "support/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern char** environ;

const char* alloc_program_name = "";
void* alloc_start_break = nullptr;
void (*exit_hook)(int status) = nullptr;

void* alloc_or_die(std::size_t size) {
  if (size == 0) size = 1;
  void* block = std::malloc(size);
  if (block == nullptr) alloc_failed(size);
  return block;
}

void* alloc_zeroed_or_die(std::size_t count, std::size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void* block = std::calloc(count, size);
  // The reported figure wraps when the true product exceeds 64 bits.
  if (block == nullptr) alloc_failed(count * size);
  return block;
}

void* resize_or_die(void* block, std::size_t size) {
  if (size == 0) size = 1;
  void* resized = block == nullptr ? std::malloc(size) : std::realloc(block, size);
  if (resized == nullptr) alloc_failed(size);
  return resized;
}

char* dup_string_or_die(const char* s) {
  std::size_t n = std::strlen(s);
  char* copy = static_cast<char*>(alloc_or_die(n + 1));
  std::memcpy(copy, s, n + 1);
  return copy;
}

void alloc_failed(std::size_t size) {
  // Addresses as integers: the break and environ belong to no common object,
  // so subtracting them as pointers would be undefined.
  std::uintptr_t brk_now = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // Until a start break is remembered, measure from environ, which sits at the
  // start of the program's uninitialised data. The total is informational only.
  std::uintptr_t start = alloc_start_break != nullptr
                             ? reinterpret_cast<std::uintptr_t>(alloc_start_break)
                             : reinterpret_cast<std::uintptr_t>(&environ);
  unsigned long total = static_cast<unsigned long>(brk_now - start);
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
               alloc_program_name, *alloc_program_name ? ": " : "",
               static_cast<unsigned long>(size), total);
  exit_with_cleanup(1);
}

void alloc_set_program_name(const char* name) {
  alloc_program_name = name;
  if (alloc_start_break == nullptr) alloc_start_break = sbrk(0);
}

void exit_with_cleanup(int status) {
  if (exit_hook != nullptr) exit_hook(status);
  std::exit(status);
}
