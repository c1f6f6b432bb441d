#include <cstdio>

int main() {
    std::fprintf(stderr, "vreg: not ready yet\n");
    return 1;
}
