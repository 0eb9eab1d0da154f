/* A plugin for the host's archiver and symbol lister: they call `onload` of a
 * library given with --plugin. This one only appends "onload <its own path>"
 * to the file named by KREL_TEST_PLUGIN_LOG and reports success, which proves
 * that a tool loaded the very file the wrapper found. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

int onload(void* transfer_vector) {
  (void)transfer_vector;
  const char* log = getenv("KREL_TEST_PLUGIN_LOG");
  if (log == NULL || *log == '\0') return 0;
  Dl_info info;
  const char* self =
      dladdr((void*)&onload, &info) != 0 && info.dli_fname != NULL ? info.dli_fname : "?";
  FILE* f = fopen(log, "a");
  if (f != NULL) {
    fprintf(f, "onload %s\n", self);
    fclose(f);
  }
  return 0;
}
