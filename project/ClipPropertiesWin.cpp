#include "project/ClipPropertiesWin.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/TimeTexts.h"
#include "project/ClipItem.h"

namespace orv {

namespace {

QString FileNamePart(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

// A label whose right edge stays where the form places it, as a
// right-aligned label keeps its right edge when its text changes.
void PlaceRightAligned(QLabel* label, int right, int y) {
  label->adjustSize();
  label->move(right - label->width(), y);
}

}  // namespace

TClipPropertiesWin::TClipPropertiesWin(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  setFixedSize(569, 246);
  setWindowTitle(GetLangText(QStringLiteral("Orve1"), QStringLiteral("Clip")) + QLatin1Char(' ') +
                 GetLangText(QStringLiteral("Base"), QStringLiteral("Properties")));

  ImageClip = new QLabel(this);
  ImageClip->setGeometry(160, 12, 80, 60);
  ImageClip->setScaledContents(true);

  FileNameCap = new QLabel(this);
  FileNameCap->setText(GetLangText(QStringLiteral("Base"), QStringLiteral("FileName")) + QStringLiteral(" :"));
  FileFull = new QLineEdit(this);
  FileFull->setGeometry(160, 99, 391, FileFull->sizeHint().height());
  FileFull->setReadOnly(true);
  FileName = new QLineEdit(this);
  FileName->setGeometry(160, 129, 344, FileName->sizeHint().height());
  FileName->setReadOnly(true);
  // The caption lines up with the first edit's text.
  PlaceRightAligned(FileNameCap, 100 + 50, 102);

  DurationCap = new QLabel(this);
  DurationCap->setText(GetLangText(QStringLiteral("Base"), QStringLiteral("Duration")) + QStringLiteral(" :"));
  PlaceRightAligned(DurationCap, 102 + 48, 164);
  Duration = new QLabel(this);
  Duration->move(160, 164);

  BtnClose = new QPushButton(GetLangText(QStringLiteral("Base"), QStringLiteral("Close")), this);
  BtnClose->setGeometry(225, 207, 120, 25);
  BtnClose->setDefault(true);
  connect(BtnClose, &QPushButton::clicked, this, &TClipPropertiesWin::BtnCloseClick);
}

bool TClipPropertiesWin::ShowClip(const SClipItem* clip) {
  if (!clip) return false;
  if (clip->CheckFileExists()) {
    QImage picture;
    clip->Thumbnail.GetPicture(&picture);
    ImageClip->setScaledContents(true);
    ImageClip->setPixmap(QPixmap::fromImage(picture));
    ImageClip->resize(std::clamp(picture.width(), 40, 80), std::clamp(picture.height(), 30, 60));
  } else {
    // The warning picture unscaled: the label shows its middle part.
    ImageClip->setScaledContents(false);
    ImageClip->setAlignment(Qt::AlignCenter);
    ImageClip->setPixmap(QPixmap::fromImage(WarnNoFilePicture()));
    ImageClip->resize(80, 60);
  }
  FileFull->setText(clip->FileName());
  FileFull->setCursorPosition(0);
  FileName->setText(FileNamePart(clip->FileName()));
  FileName->setCursorPosition(0);
  Duration->setText(FormatTimeHMSC(clip->Duration()) + QStringLiteral(" (") + FormatTimeHMSC(clip->StartTime()) +
                    QStringLiteral(" - ") + FormatTimeHMSC(clip->EndTime()) + QStringLiteral(")"));
  Duration->adjustSize();
  return true;
}

void TClipPropertiesWin::BtnCloseClick() { close(); }

}  // namespace orv

// The meta-object of this file's class, compiled here rather than in one
// shared object, so that a program linking this library takes it only when
// it uses the class.
#include "moc_ClipPropertiesWin.cpp"
