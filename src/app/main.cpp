#include <cstdio>
int main() { std::puts("tessary"); return 0; }
