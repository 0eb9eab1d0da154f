/*
 * Writes trace text to stderr while dir_list_trace is set; callers supply the newline.
 */
#include "driver/trace.h"

#include <stdarg.h>
#include <stdio.h>

#include "search/dir_list.h"

void driver_trace(const char* format, ...) {
  if (!dir_list_trace) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}
