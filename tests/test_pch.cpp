// Owner of the test programs' shared precompiled header; it has nothing to run.
int main() { return 0; }
