#pragma once
// The start-up splash (title, picture, one-line message, closing itself from
// its timer), the about box with the product's web link, and the window that
// shows the shipped notice file.

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "foundation/ProductTitle.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orv {

// The notice file in the program folder.
inline constexpr const char* kCopyrightsFile = "copyrights_orve.txt";

class TOrveSplashWin : public QWidget {
 public:
  explicit TOrveSplashWin(QWidget* owner);
  ~TOrveSplashWin() override;
  void LayOut();
  // The timer tick: ends the splash on its first enabled tick.
  void SplashTimerTimer();

  QLabel* ImageOrve = nullptr;
  QLabel* LabelOrve = nullptr;
  QLabel* LabelMsg = nullptr;
  QTimer SplashTimer;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Both accept a reference that holds no splash and then do nothing.
void SetSplashMessage(QPointer<TOrveSplashWin>& splash, const QString& text);
// Closes the splash after `ms` (0 or less count as 1: at once) and clears the
// reference; the window is freed when the event loop next runs.
void CloseSplashAfter(QPointer<TOrveSplashWin>& splash, int ms);

class TCopyrightsInfoWin : public QDialog {
 public:
  explicit TCopyrightsInfoWin(QWidget* owner);
  // Shows the file's text; a missing or unreadable file leaves it empty.
  void LoadFile(const QString& path);
  QPlainTextEdit* Copyrights = nullptr;
  QPushButton* BtnOK = nullptr;
};

class TOrveAboutWin : public QDialog {
 public:
  explicit TOrveAboutWin(QWidget* owner);
  void AboutHomeURLClick();
  void BtnCopyInfoClick();

  QLabel* AboutProductName = nullptr;
  QLabel* AboutHomeURL = nullptr;
  QPushButton* BtnCopyInfo = nullptr;
  QPushButton* BtnOk = nullptr;
};

// The product picture of the splash and the about box.
QPixmap ProductPicture(int size);

}  // namespace orv
