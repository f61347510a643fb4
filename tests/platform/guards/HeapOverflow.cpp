// Writes one byte past a block from the program-wide operator new[]; AddressSanitizer must end
// the program.
#include <cstdio>

int main(int argc, char**) {
  char* block = new char[8];
  volatile int index = 7 + argc;  // 8 when run without arguments, unknown to the compiler
  block[index] = 1;
  std::printf("not caught: %d\n", block[0]);
  delete[] block;
  return 0;
}
