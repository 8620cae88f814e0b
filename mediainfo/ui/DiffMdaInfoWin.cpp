/*
 * Builds a small modal-style dialog with a message on top, a three-column comparison table in the
 * middle and the buttons below. The constructor creates the fixed panels and empty columns; the
 * caller then sets the message text and calls FillRows, which adds the cells, tints the differing
 * values and sizes the dialog from what it has measured. Columns only grow while cells are added,
 * and LayOutColumns puts them side by side once their widths are final. Both ways of accepting
 * close the dialog alike, so a caller tells them apart by NewProjectChosen.
 */
#include "mediainfo/ui/DiffMdaInfoWin.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Placement.h"
#include "mediainfo/SameCheck.h"

namespace orv {

namespace {

// The kind decides which separator AddCell puts after the text and to which side the cell is
// aligned.
enum CellKind { kNameCell, kBaseCell, kNewCell };

QWidget* Panel(QWidget* parent, int x, int y, int w, int h) {
  auto* panel = new QWidget(parent);
  panel->setGeometry(x, y, w, h);
  return panel;
}

}  // namespace

TDiffMdaInfoWin::TDiffMdaInfoWin(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  QFont font = this->font();
  SetDefaultUIFont(font);
  setFont(font);
  // A starting size only; FillRows fixes the size again to fit the content.
  setFixedSize(399, 231);
  setWindowTitle(QString());

  PanMsg = Panel(this, 0, 0, 399, 60);
  Msg = new QLabel(PanMsg);
  Msg->move(35, 20);
  Msg->setText(QString());
  PanMainBg = Panel(this, 0, 60, 399, 100);
  PanMainName = Panel(PanMainBg, 1, 1, 100, 98);
  PanMainSrc = Panel(PanMainBg, 101, 1, 100, 98);
  PanMainDest = Panel(PanMainBg, 201, 1, 100, 98);
  PanOk = Panel(this, 0, 160, 399, 51);

  const QString base = QStringLiteral("Base");
  BtnNewProject = new QPushButton(GetLangText(base, QStringLiteral("New")) + QLatin1Char(' ') +
                                      GetLangText(QStringLiteral("Orve1"), QStringLiteral("Project")) +
                                      QStringLiteral(" (&N)"),
                                  PanOk);
  BtnNewProject->setGeometry(76, 14, 120, 25);
  // In a QDialog an auto-default button takes over Enter when it has the focus. Switching that off
  // leaves Enter to OK.
  BtnNewProject->setAutoDefault(false);
  BtnOk = new QPushButton(GetLangText(base, QStringLiteral("OK")), PanOk);
  BtnOk->setGeometry(212, 14, 100, 25);
  BtnOk->setDefault(true);  // Enter presses OK; Esc closes through reject()
  BtnIgnore = new QPushButton(QStringLiteral("Ignore"), PanOk);
  BtnIgnore->setGeometry(338, 14, 50, 25);
  BtnIgnore->setAutoDefault(false);
  BtnIgnore->setEnabled(false);
  BtnIgnore->hide();

  connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
  connect(BtnNewProject, &QPushButton::clicked, this, [this] { BtnNewProjectClick(); });
  connect(BtnIgnore, &QPushButton::clicked, this, [this] { BtnIgnoreClick(); });
}

void TDiffMdaInfoWin::BtnOkClick() { accept(); }

void TDiffMdaInfoWin::BtnNewProjectClick() {
  // Set before accept(), so the flag is in place when the dialog's signals fire and when the
  // caller goes on.
  NewProjectChosen = 1;
  accept();
}

void TDiffMdaInfoWin::BtnIgnoreClick() {}

QLabel* TDiffMdaInfoWin::AddCell(QWidget* column, const QString& text, int height, int top, int kind) {
  auto* cell = new QLabel(column);
  cell->hide();  // shown once set up
  cell->setGeometry(0, top, column->width(), height);
  QString shown;
  // A blank text gets no separator, so an empty value does not show a lone colon.
  if (!text.trimmed().isEmpty()) {
    switch (kind) {
      case kNameCell: shown = text + QStringLiteral(" = "); break;
      case kBaseCell: shown = text + QStringLiteral("  :  "); break;
      default: shown = text; break;
    }
  }
  // File data is shown as it is; a value that looks like HTML is not rendered.
  cell->setTextFormat(Qt::PlainText);
  cell->setText(shown);
  cell->setAlignment((kind == kNewCell ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
  cell->show();
  // The column grows to its widest text plus 10 pixels and never shrinks: a text of 130 widens a
  // column of 100 to 140. Cells added earlier keep the old width until LayOutColumns.
  const int needed = QFontMetrics(font()).horizontalAdvance(shown) + 10;
  if (column->width() < needed) column->resize(needed, column->height());
  return cell;
}

// The columns stand side by side from the left, each as wide as its widest
// cell, and every cell spans its column.
void TDiffMdaInfoWin::LayOutColumns() {
  // Starting at 1 with a height 2 less than the panel's leaves a one-pixel edge. Columns 140, 100
  // and 120 wide start at 1, 141 and 241.
  int x = 1;
  for (QWidget* column : {PanMainName, PanMainSrc, PanMainDest}) {
    column->setGeometry(x, 1, column->width(), std::max(0, PanMainBg->height() - 2));
    for (QWidget* cell : column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      cell->resize(column->width(), cell->height());
    x += column->width();
  }
}

void TDiffMdaInfoWin::FillRows(const MediaDiffRows& rows) {
  FillRows(rows.Names, rows.BaseValues, rows.NewValues, rows.SameFlags);
}

// Call this once per dialog and after setting the text of Msg: cells are added without removing
// earlier ones, and the message is measured here.
void TDiffMdaInfoWin::FillRows(const QStringList& names, const QStringList& baseValues,
                               const QStringList& newValues, const QStringList& sameFlags) {
  // Buttons sized to their captions, centred as a pair below.
  FitButtonToCaption(this, BtnNewProject);
  FitButtonToCaption(this, BtnOk);
  if (BtnOk->width() < 120) BtnOk->resize(120, BtnOk->height());
  const int buttonsWidth = BtnNewProject->width() + BtnOk->width() + 15;
  Msg->adjustSize();
  const int msgRight = Msg->x() + Msg->width() + 25;
  PanMsg->resize(PanMsg->width(), Msg->y() + Msg->height() + 15);

  // 2.-3. One row per entry of the shortest list.
  const qsizetype rows = std::min({names.size(), baseValues.size(), newValues.size(), sameFlags.size()});
  const int rowHeight = QFontMetrics(font()).height() + 8;
  // Rows stand one pixel apart: with a row height of 24 they start at 1, 26 and 51, and top ends
  // just below the last row.
  int top = 1;
  for (qsizetype i = 0; i < rows; ++i) {
    const bool differs = sameFlags[i] == QLatin1String("0");
    AddCell(PanMainName, names[i], rowHeight, top, kNameCell);
    QLabel* baseCell = AddCell(PanMainSrc, baseValues[i], rowHeight, top, kBaseCell);
    QLabel* newCell = AddCell(PanMainDest, newValues[i], rowHeight, top, kNewCell);
    if (differs) {
      for (QLabel* cell : {baseCell, newCell}) {
        QPalette palette = cell->palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(kDifferentRowColour));
        cell->setPalette(palette);
        // A QLabel does not paint its palette's Window colour unless it is told to fill its
        // background.
        cell->setAutoFillBackground(true);
      }
    }
    top = newCell->y() + newCell->height() + 1;
  }

  // 4.-5. Size the table and the dialog to the content.
  PanMainBg->resize(PanMainBg->width(), top);
  const int columnsWidth = PanMainName->width() + PanMainSrc->width() + PanMainDest->width() + 10;
  // The widest part wins. Columns of 310, buttons of 255 + 50 = 305 and a message ending at 260
  // give a dialog 310 wide.
  const int clientWidth = std::max(columnsWidth, std::max(buttonsWidth + 50, msgRight));
  const int clientHeight = PanMsg->height() + PanMainBg->height() + PanOk->height();
  setFixedSize(clientWidth, clientHeight);
  PanMsg->setGeometry(0, 0, clientWidth, PanMsg->height());
  PanMainBg->setGeometry(0, PanMsg->height(), clientWidth, PanMainBg->height());
  PanOk->setGeometry(0, PanMsg->height() + PanMainBg->height(), clientWidth, PanOk->height());
  // This has to follow the resizing of PanMainBg, whose height the columns take over.
  LayOutColumns();

  // The button pair centred.
  BtnNewProject->move((clientWidth - buttonsWidth) / 2, BtnNewProject->y());
  // With a width of 399 and a pair of 255 (120 + 15 + 120), the first button starts at 72 and OK
  // at 207.
  BtnOk->move(BtnNewProject->x() + BtnNewProject->width() + 15, BtnOk->y());
  BtnIgnore->move(clientWidth - 11 - BtnIgnore->width(), BtnIgnore->y());  // anchored right

  // Tell the user and place the dialog.
  QApplication::beep();
  // Placing comes last, when the dialog has its final size.
  PlaceFormAt(this, Placement);
}

}  // namespace orv
