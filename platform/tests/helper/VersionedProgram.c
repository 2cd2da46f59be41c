/* A program that carries a version block, for the tests that read one. */
int main(void) { return 0; }
