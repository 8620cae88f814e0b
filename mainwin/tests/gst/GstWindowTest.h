#pragma once
// Set-up shared by the tests that run the main window with its real player on
// the GStreamer back end.

#include <QApplication>
#include <QStringList>

#include <cerrno>

#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "platform/dshow/gst/GstGraph.h"

namespace orv::test {

// Makes the application and answers every message box No, keeping its text in
// `boxes`; answers the presenter it replaced, for the tear-down to put back.
inline MessageBoxPresenter StartWindowTestCollectingBoxes(QStringList* boxes) {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char* argv[] = {program_invocation_name, nullptr};
    new QApplication(argc, argv);
  }
  return SetMessageBoxPresenter([boxes](QWidget*, const QString& text, const QString&, uint32_t) {
    *boxes << text;
    return IDNO;
  });
}

// The window's video area shows the pictures of the back end's renderer.
inline void ShowRendererPicturesInTheWindow() {
  TORVEWin::VideoFrameSource = [](IBaseFilter* r, int64_t* count, QImage* frame) {
    return GstVideoRendererFrames(r, count, frame);
  };
}

}  // namespace orv::test
