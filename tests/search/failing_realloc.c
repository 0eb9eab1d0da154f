/* See failing_realloc.h. */
#include "failing_realloc.h"

#include <stddef.h>

/* Passes realloc() calls through __real_realloc() except the one whose number was armed. */
void* __real_realloc(void* block, size_t size);
void* __wrap_realloc(void* block, size_t size);

static long calls;
static long failing;

void failing_realloc_arm(long n) {
  calls = 0;
  failing = n;
}

long failing_realloc_calls(void) { return calls; }

void* __wrap_realloc(void* block, size_t size) {
  /* Armed with 2, the second call fails and the third passes again. */
  if (++calls == failing) return NULL;
  return __real_realloc(block, size);
}
