#include <cstdio>

int main() {
  std::fputs("Selvo: the user interface is not built yet\n", stderr);
  return 1;
}
