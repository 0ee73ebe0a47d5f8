#include <cstdio>

int main() {
    std::fprintf(stderr, "openvpnserv: not built yet\n");
    return 1;
}
