#pragma once
// The "Filter Info" window: the class id, registered name and module file of
// one filter and the version strings of that file, as read-only text.

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

namespace orv {

// left = x clamped to [10, screen width - window width - 10], lower bound
// first (so on a screen smaller than the window the upper bound wins); the
// same for top.
int ClampWindowPosition(int value, int screenSize, int windowSize);

class TDXFilterInfoWin : public QDialog {
 public:
  explicit TDXFilterInfoWin(QWidget* owner);
  ~TDXFilterInfoWin() override;
  // Places the window and fills the text; false (text untouched) when the
  // class id has no registered file.
  bool ShowFilter(int x, int y, const QString& clsidText);
  QStringList Lines() const;

  QPlainTextEdit* Memo = nullptr;
  QPushButton* BtnClose = nullptr;
};

}  // namespace orv
