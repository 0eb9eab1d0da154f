/* A link seam over realloc() for the tests of the path resolution, which
 * grows every text it builds with realloc(): a test program linked with
 * -Wl,--wrap=realloc has the library's calls come here, and each is passed on
 * to the C library's realloc() (or to the memory checker's or sanitizer's in
 * its place) until a test arms the seam to fail one. Only the objects linked
 * into the program statically (the library's) are redirected. */
#ifndef KREL_TESTS_SEARCH_FAILING_REALLOC_H
#define KREL_TESTS_SEARCH_FAILING_REALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Counts calls from now on, and makes the n-th of them (1: the next) return
 * null, leaving the block and errno as they are, so that only the caller can
 * say ENOMEM; 0 fails none. */
void failing_realloc_arm(long n);
/* The calls made since the last failing_realloc_arm(), the failed one
 * included. */
long failing_realloc_calls(void);

#ifdef __cplusplus
}
#endif

#endif
