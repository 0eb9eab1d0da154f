#include "support/alloc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char* alloc_program_name = "";
void (*exit_hook)(int status) = nullptr;

namespace {

// Bytes handed out so far. A relaxed atomic addition: the library may run in
// a program with threads, and the figure orders nothing else.
size_t handed_out = 0;

void* counted(void* block, size_t size) {
  __atomic_fetch_add(&handed_out, size, __ATOMIC_RELAXED);
  return block;
}

}  // namespace

void* alloc_or_die(size_t size) {
  if (size == 0) size = 1;
  void* block = malloc(size);
  if (block == nullptr) alloc_failed(size);
  return counted(block, size);
}

void* alloc_zeroed_or_die(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void* block = calloc(count, size);
  // The reported figure wraps when the true product does not fit in a size_t.
  if (block == nullptr) alloc_failed(count * size);
  return counted(block, count * size);
}

void* resize_or_die(void* block, size_t size) {
  if (size == 0) size = 1;
  void* resized = block == nullptr ? malloc(size) : realloc(block, size);
  if (resized == nullptr) alloc_failed(size);
  return counted(resized, size);
}

char* dup_string_or_die(const char* s) {
  size_t n = strlen(s);
  char* copy = static_cast<char*>(alloc_or_die(n + 1));
  memcpy(copy, s, n + 1);
  return copy;
}

size_t alloc_bytes_handed_out() { return __atomic_load_n(&handed_out, __ATOMIC_RELAXED); }

void alloc_failed(size_t size) {
  fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
          alloc_program_name, *alloc_program_name ? ": " : "", static_cast<unsigned long>(size),
          static_cast<unsigned long>(alloc_bytes_handed_out()));
  exit_with_cleanup(1);
}

void alloc_set_program_name(const char* name) { alloc_program_name = name; }

void exit_with_cleanup(int status) {
  if (exit_hook != nullptr) exit_hook(status);
  exit(status);
}
