/*
 * Prints 42, linking only if six() and seven() are both supplied.
 */
#include <stdio.h>
int six(void);
int seven(void);
int main(void) {
  printf("%d\n", six() * seven());
  return 0;
}
