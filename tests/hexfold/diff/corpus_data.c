/*
 * Holds the one buffer that the memory functions share.
 */
#include "corpus.h"
unsigned char diff_buf[DIFF_BUF_LEN] __attribute__((aligned(16)));
