// The File Associations page of the options dialog: one row per association
// group with its check box, its key, the application that opens it now and
// the one it would be given back to.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "dialogs/FileAssoc.h"
#include "dialogs/OptionsWin.h"

namespace orv {

namespace {

// A label that reports clicks (group and name labels of a row).
class ClickLabel : public QLabel {
 public:
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
      : QLabel(text, parent), onClick_(std::move(onClick)) {
    setToolTip(text);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    QLabel::mousePressEvent(e);
    if (onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

void TOptionsWin::BuildFileAssPage() {
  const QFontMetrics metrics(font());
  const int textW = metrics.horizontalAdvance(ChkFileAssAllCheck->text());
  ChkFileAssAllCheck->setFixedWidth(textW >= 70 ? textW + 10 + 20 : 80 + 20);  // room for the box itself

  delete ScrollBoxFileAss->takeWidget();
  FileAssRows = new QWidget;
  const int h = metrics.height();
  bool allOwned = true;
  bool hasBackup = false;
  const auto& groups = AssocGroups();
  for (int i = 0; i < static_cast<int>(groups.size()) && i < 13; ++i) {
    const QString& group = groups[static_cast<size_t>(i)];
    const int top = 10 + 30 * i;
    const bool owned = IsAssocGroupOwned(group);
    allOwned = allOwned && owned;
    auto* check = new QCheckBox(FileAssRows);
    check->setGeometry(30, top - 1, h + 5, h + 4);
    check->setChecked(owned);
    connect(check, &QCheckBox::clicked, this, [this] { FileAssCheckClick(); });
    FileAssCheck[i] = check;
    auto* label = new ClickLabel(group, FileAssRows, [this, i] { FileAssLabelClick(i); });
    label->setGeometry(check->geometry().right() + 1 + 1, top, 45, h + 4);
    const QString ownerName = GetExtOwnerName(group);
    auto* ownerLabel = new ClickLabel(ownerName, FileAssRows, [this] { ScrollBoxFileAss->setFocus(); });
    const int ownerLeft = label->geometry().right() + 1 + 30;
    FileAssOwner[i] = ownerLabel;
    FileAssBackup[i] = nullptr;
    const QString backup = owned ? GetAssocBackupProgName(group) : QString();
    if (!backup.isEmpty() && backup != ownerName) {
      ownerLabel->setGeometry(ownerLeft, top, 150, h + 4);
      auto* backupLabel = new ClickLabel(backup, FileAssRows, [this] { ScrollBoxFileAss->setFocus(); });
      backupLabel->setGeometry(ownerLeft + 150 + 30, top, 150, h + 4);
      FileAssBackup[i] = backupLabel;
      hasBackup = true;
    } else {
      ownerLabel->setGeometry(ownerLeft, top, 300, h + 4);
    }
  }
  // The spacer keeps a bottom margin inside the scroll range.
  FileAssRows->setFixedSize(30 + h + 5 + 1 + 45 + 30 + 150 + 30 + 150 + 10, 10 + 30 * 13 + 3);
  ScrollBoxFileAss->setWidget(FileAssRows);
  ScrollBoxFileAss->verticalScrollBar()->setValue(0);

  {
    const QSignalBlocker block(ChkFileAssAllCheck);
    ChkFileAssAllCheck->setChecked(allOwned);
  }
  // Associate waits for a change of a group box; Restore needs a backup.
  BtnSetFileAss->setEnabled(false);
  BtnFileAssRestore->setEnabled(hasBackup);
}

void TOptionsWin::FileAssCheckClick() { BtnSetFileAss->setEnabled(true); }

void TOptionsWin::FileAssLabelClick(int group) {
  if (group >= 0 && group < 13 && FileAssCheck[group] && FileAssCheck[group]->isEnabled()) {
    FileAssCheck[group]->toggle();
    FileAssCheckClick();
  }
  if (ScrollBoxFileAss->isVisible()) ScrollBoxFileAss->setFocus();
}

void TOptionsWin::CheckAllFileAss() {
  const bool on = ChkFileAssAllCheck->isChecked();
  for (QCheckBox* c : FileAssCheck) {
    if (!c || c->isChecked() == on) continue;
    c->setChecked(on);
    FileAssCheckClick();
  }
}

void TOptionsWin::AssociateFileTypes() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto& groups = AssocGroups();
  // Each group changes on its own: checked ones are backed up and given to
  // the program, unchecked ones go back to their earlier owner.
  for (int i = 0; i < 13 && i < static_cast<int>(groups.size()); ++i) {
    if (!FileAssCheck[i]) continue;
    if (FileAssCheck[i]->isChecked()) SetAssocGroup(groups[static_cast<size_t>(i)]);
    else RestoreAssocGroup(groups[static_cast<size_t>(i)]);
  }
  BuildFileAssPage();
  QApplication::restoreOverrideCursor();
}

void TOptionsWin::RestoreFileAss() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (const QString& g : AssocGroups()) RestoreAssocGroup(g);
  BuildFileAssPage();
  QApplication::restoreOverrideCursor();
}

}  // namespace orv
