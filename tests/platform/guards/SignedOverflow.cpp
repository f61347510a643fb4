// Overflows a signed int; UBSan (built not to recover) must end the program.
#include <climits>
#include <cstdio>

int main(int argc, char**) {
  volatile int big = INT_MAX - 1 + argc;  // INT_MAX when run without arguments
  int sum = big + 1;
  std::printf("not caught: %d\n", sum);
  return 0;
}
