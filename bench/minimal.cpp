// The smallest C++ program that uses the standard library's streams: its start
// is the floor under any C++ tool's start, built once static, once dynamic.
#include <iostream>

int main(int argc, char**) {
    if (argc > 1) std::cout << "minimal\n";
    return 0;
}
