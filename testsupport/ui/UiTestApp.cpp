#include "testsupport/ui/UiTestApp.h"

#include <errno.h>

namespace orv::test {

QApplication* EnsureUiApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  // The program's own name, as the test runner started it.
  static int argc = 1;
  static char* argv[] = {program_invocation_name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

}  // namespace orv::test

// The font configuration library keeps caches for the life of the process that
// the leak checker reports once the first widget has measured text; they are
// not ours to free. Libraries that allocate once while they are loaded
// (GLib, under the GStreamer filters) are reported the same way. Kept in this
// file so that every program that makes the application also links the
// suppressions.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\n";
}
