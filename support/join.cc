#include "support/join.h"

#include <stdlib.h>
#include <string.h>

#include "support/alloc.h"

char* shared_join_buffer = nullptr;

size_t joined_length_array(const char* const* pieces) {
  size_t total = 0;
  for (; *pieces != nullptr; ++pieces) total += strlen(*pieces);
  return total;
}

char* join_into_array(char* buffer, const char* const* pieces) {
  char* end = buffer;
  for (; *pieces != nullptr; ++pieces) {
    size_t n = strlen(*pieces);
    memcpy(end, *pieces, n);
    end += n;
  }
  *end = '\0';
  return buffer;
}

char* join_strings_array(const char* const* pieces) {
  // Measured first, allocated once, never grown.
  char* result = static_cast<char*>(alloc_or_die(joined_length_array(pieces) + 1));
  return join_into_array(result, pieces);
}

char* join_and_free_array(char* old, const char* const* pieces) {
  // `old` may be among the pieces, so it goes only after the copy.
  char* result = join_strings_array(pieces);
  free(old);
  return result;
}
