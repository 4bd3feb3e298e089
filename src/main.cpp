// mervoline: the desktop program.
#include <cstdio>

int main() {
  std::fputs("[app] the desktop shell is not part of this build yet\n", stderr);
  return 2;
}
