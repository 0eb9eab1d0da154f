/* Gives main() its second factor, in a separately compiled source. */
int seven(void) { return 7; }
