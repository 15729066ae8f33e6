/* A mod that hooks a place where no base function starts. */

int bad_hook(void) { return 0; }
