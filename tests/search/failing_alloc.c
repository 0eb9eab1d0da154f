/* See failing_alloc.h. */
#include "failing_alloc.h"

#include <stddef.h>

/* The wrappers for malloc(), realloc() and strdup() share one counter, so a malloc() followed by a
   strdup() is calls 1 and 2. */
void* __real_malloc(size_t size);
void* __real_realloc(void* block, size_t size);
char* __real_strdup(const char* text);
void* __wrap_malloc(size_t size);
void* __wrap_realloc(void* block, size_t size);
char* __wrap_strdup(const char* text);

static long calls;
static long failing;

void failing_alloc_arm(long n) {
  calls = 0;
  failing = n;
}

long failing_alloc_calls(void) { return calls; }

/* Counts before comparing: the first call is 1, so 0 never matches, and calls after the failed one
   pass. */
static int fails(void) { return ++calls == failing; }

void* __wrap_malloc(size_t size) { return fails() ? NULL : __real_malloc(size); }

void* __wrap_realloc(void* block, size_t size) {
  return fails() ? NULL : __real_realloc(block, size);
}

char* __wrap_strdup(const char* text) { return fails() ? NULL : __real_strdup(text); }
