#pragma once
// The clip properties dialog: one clip's thumbnail, file and times.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orv {

class SClipItem;

class TClipPropertiesWin : public QDialog {
  Q_OBJECT

 public:
  explicit TClipPropertiesWin(QWidget* owner);

  // Fills the dialog; false for a null clip.
  bool ShowClip(const SClipItem* clip);

  QLabel* ImageClip = nullptr;
  QLabel* FileNameCap = nullptr;
  QLineEdit* FileFull = nullptr;
  QLineEdit* FileName = nullptr;
  QLabel* DurationCap = nullptr;
  QLabel* Duration = nullptr;
  QPushButton* BtnClose = nullptr;

 private:
  void BtnCloseClick();
};

}  // namespace orv
