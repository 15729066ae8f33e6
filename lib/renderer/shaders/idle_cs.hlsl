// Does nothing: the workload queue's idle submission.
[numthreads(1, 1, 1)]
void CSMain() {}
