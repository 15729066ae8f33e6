/*
 * Declares mod A's computing functions with C linkage, so C++ can call them.
 */
#ifndef MOD_A_WORK_H
#define MOD_A_WORK_H

#ifdef __cplusplus
extern "C" {
#endif
int a_pick(int k);
double a_blend(double x, float y);
int a_copy(char* dst, const char* src, int n);
int a_count_down(int n);
int a_chain(int x, int mask);
#ifdef __cplusplus
}
#endif

#endif
