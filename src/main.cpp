// PLACEHOLDER until the main window lands.
#include <cstdio>

int main() {
  std::puts("Sonarelle: the main window is not built yet.");
  return 0;
}
