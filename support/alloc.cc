#include "support/alloc.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

const char* alloc_program_name = "";
void* alloc_start_break = nullptr;
void (*exit_hook)(int status) = nullptr;

void* alloc_or_die(size_t size) {
  if (size == 0) size = 1;
  void* block = malloc(size);
  if (block == nullptr) alloc_failed(size);
  return block;
}

void* alloc_zeroed_or_die(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void* block = calloc(count, size);
  // The reported figure wraps when the true product exceeds 64 bits.
  if (block == nullptr) alloc_failed(count * size);
  return block;
}

void* resize_or_die(void* block, size_t size) {
  if (size == 0) size = 1;
  void* resized = block == nullptr ? malloc(size) : realloc(block, size);
  if (resized == nullptr) alloc_failed(size);
  return resized;
}

char* dup_string_or_die(const char* s) {
  size_t n = strlen(s);
  char* copy = static_cast<char*>(alloc_or_die(n + 1));
  memcpy(copy, s, n + 1);
  return copy;
}

void alloc_failed(size_t size) {
  // Addresses as integers: the break and environ belong to no common object,
  // so subtracting them as pointers would be undefined.
  uintptr_t brk_now = reinterpret_cast<uintptr_t>(sbrk(0));
  // Until a start break is remembered, measure from environ, which sits at the
  // start of the program's uninitialised data. The total is informational only.
  uintptr_t start = alloc_start_break != nullptr ? reinterpret_cast<uintptr_t>(alloc_start_break)
                                                 : reinterpret_cast<uintptr_t>(&environ);
  unsigned long total = static_cast<unsigned long>(brk_now - start);
  fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
          alloc_program_name, *alloc_program_name ? ": " : "", static_cast<unsigned long>(size),
          total);
  exit_with_cleanup(1);
}

void alloc_set_program_name(const char* name) {
  alloc_program_name = name;
  if (alloc_start_break == nullptr) alloc_start_break = sbrk(0);
}

void exit_with_cleanup(int status) {
  if (exit_hook != nullptr) exit_hook(status);
  exit(status);
}
