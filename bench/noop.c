/* The program the spawn benchmark starts: does nothing, linked statically so
 * that its own start-up (no dynamic loader) adds as little as possible to the
 * cost of creating the process. */
int main(void) { return 0; }
