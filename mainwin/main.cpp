// Program entry. The main window is not built yet: the program starts, reports
// that, and exits.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::printf("Orv Editor 7.4: the main window is not available in this build yet.\n");
  return 0;
}
