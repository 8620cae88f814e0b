/*
 * Builds a small read-only dialog that describes one registered filter and remembers its size
 * between uses. The constructor restores the saved size, ShowFilter uses that size to place the
 * window and then fills the text, and the destructor writes the size back. ShowFilter doesn't make
 * the window visible; that is left to the caller, who can go by its result.
 */
#include "filters/FilterInfoWin.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "filters/FileVersionInfo.h"
#include "filters/FilterChoice.h"
#include "foundation/MessageBoxes.h"
#include "platform/SettingsStore.h"

namespace orv {
namespace {

const QString kSizeKey = QStringLiteral("Software\\Kestrune\\Common\\FilterInfo\\");

}  // namespace

int ClampWindowPosition(int value, int screenSize, int windowSize) {
  int v = std::max(value, 10);
  // With value 1900, screen 1920 and window 470 the result is min(1900, 1440) = 1440. On a screen
  // of 400 it is -80, left of the edge.
  return std::min(v, screenSize - windowSize - 10);
}

TDXFilterInfoWin::TDXFilterInfoWin(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DXFilterInfoWin"));
  setWindowTitle(QStringLiteral("Filter Info"));
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  setMinimumSize(470, 290);
  setMaximumSize(570, 390);
  resize(470, 290);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 0);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setBackgroundRole(QPalette::Button);
  layout->addWidget(Memo);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 6, 0, 6);
  bottom->addStretch();
  BtnClose = new QPushButton(QStringLiteral("Close"), this);
  BtnClose->setObjectName(QStringLiteral("BtnClose"));
  BtnClose->setDefault(true);
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(BtnClose);
  bottom->addStretch();
  layout->addLayout(bottom);
  SettingsKey key;
  uint32_t v = 0;
  if (key.Open(SettingsRoot::CurrentUser, kSizeKey, true)) {
    // Qt bounds resize by the minimum and maximum set above, so a stored width of 5000 becomes
    // 570. Each value is read by itself, and a missing one keeps the default.
    if (key.ReadDword(QStringLiteral("width"), &v)) resize(static_cast<int>(v), height());
    if (key.ReadDword(QStringLiteral("height"), &v)) resize(width(), static_cast<int>(v));
  }
}

// The size is stored on destruction, not on closing: accept() by itself just hides the dialog.
TDXFilterInfoWin::~TDXFilterInfoWin() {
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, kSizeKey, true)) {
    key.WriteDword(QStringLiteral("width"), static_cast<uint32_t>(width()));
    key.WriteDword(QStringLiteral("height"), static_cast<uint32_t>(height()));
  }
}

bool TDXFilterInfoWin::ShowFilter(int x, int y, const QString& clsidText) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize s = screen ? screen->size() : QSize(1024, 768);
  move(ClampWindowPosition(x, s.width(), width()), ClampWindowPosition(y, s.height(), height()));
  const QString name = GetFilterNameFromClsid(clsidText);
  const QString file = GetFilterFileFromClsid(clsidText);
  // The window has already moved at this point; only Memo keeps its old content.
  if (file.isEmpty()) return false;
  QStringList lines;
  // Blank values get no line unless always is set.
  auto add = [&lines](const char* label, const QString& value, bool always = false) {
    const QString v = value.trimmed();
    if (always || !v.isEmpty()) lines << QString::fromLatin1(label) + v;
  };
  add("ID : ", clsidText);
  add("Filter name : ", name);
  add("Filter file : ", file, true);
  SFileVerIf ver;
  // Without readable version data the text ends after the file line.
  if (ver.Read(file)) {
    add("Original file : ", ver.OriginalFilename);
    add("File version : ", ver.FileVersion);
    add("Description : ", ver.FileDescription);
    add("Product : ", ver.ProductName);
    add("Company : ", ver.CompanyName);
    add("Copyright : ", ver.LegalCopyright);
    add("Comments : ", ver.Comments);
  }
  Memo->setPlainText(lines.join(QLatin1Char('\n')));
  return true;
}

// An empty Memo gives a list of one empty string, not an empty list.
QStringList TDXFilterInfoWin::Lines() const { return Memo->toPlainText().split(QLatin1Char('\n')); }

}  // namespace orv
