/* A link seam over malloc(), realloc() and strdup() for the tests of the path
 * search, whose relocation and resolution report every failed allocation as
 * a null result: a test program linked with -Wl,--wrap for the three has the
 * calls of its statically linked objects (the library's among them) come
 * here, and each is passed on to the C library's function (or to the memory
 * checker's or sanitizer's in its place) until a test arms the seam to fail
 * one. */
#ifndef KREL_TESTS_SEARCH_FAILING_ALLOC_H
#define KREL_TESTS_SEARCH_FAILING_ALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Counts the calls of the three from now on, and makes the n-th of them (1:
 * the next) return null, leaving any block and errno as they are, so that
 * only the caller can say ENOMEM; 0 fails none. */
void failing_alloc_arm(long n);
/* The calls made since the last failing_alloc_arm(), the failed one
 * included. */
long failing_alloc_calls(void);

#ifdef __cplusplus
}
#endif

#endif
