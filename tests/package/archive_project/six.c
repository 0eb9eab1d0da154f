/* Gives main() its first factor; another value changes the printed 42. */
int six(void) { return 6; }
