// mvl-graph: console tool over a project's index.
#include <cstdio>

int main() {
  std::fputs("usage: mvl-graph (not available in this build yet)\n", stderr);
  return 2;
}
