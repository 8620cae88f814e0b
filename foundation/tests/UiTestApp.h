#pragma once
// Widget tests need one QApplication for the whole test program; the first
// test that asks creates it (the build runs every test with the offscreen
// platform, so nothing appears on a screen).

#include <ostream>

#include <QApplication>
#include <QPoint>
#include <QSize>

// Readable test messages for points and sizes.
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }

namespace orv::test {

inline QApplication* EnsureUiApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "foundation_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

}  // namespace orv::test
