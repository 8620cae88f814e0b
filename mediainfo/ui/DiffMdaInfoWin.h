#pragma once
// The dialog that shows why a file cannot be joined with the clips already
// collected: a message, then a table of row name, value of the collected
// clips and value of the new file, with the rows that differ tinted. OK only
// closes; New Project closes and tells the caller to start a new project.

#include <cstdint>

#include <QColor>
#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;

namespace orv {

struct MediaDiffRows;
struct TMsgBoxPlacement;

class TDiffMdaInfoWin : public QDialog {
 public:
  // Background of the two value cells of a row that differs.
  static constexpr QRgb kDifferentRowColour = 0xFFF0E0E1;  // red 240, green 224, blue 225

  explicit TDiffMdaInfoWin(QWidget* owner);

  // Builds the table from four parallel lists (as many rows as the shortest
  // list has; a row differs when its flag is exactly "0") and lays the dialog
  // out around it, then places it.
  void FillRows(const QStringList& names, const QStringList& baseValues, const QStringList& newValues,
                const QStringList& sameFlags);
  void FillRows(const MediaDiffRows& rows);

  void BtnOkClick();
  void BtnNewProjectClick();
  void BtnIgnoreClick();

  const TMsgBoxPlacement* Placement = nullptr;  // where to show the dialog; null for the default
  int32_t NewProjectChosen = 0;                 // 1 after New Project closed the dialog
  int32_t IgnoreChosen = 0;                     // no control of this dialog sets it

  QWidget* PanMsg;
  QLabel* Msg;
  QWidget* PanMainBg;
  QWidget* PanMainName;
  QWidget* PanMainSrc;
  QWidget* PanMainDest;
  QWidget* PanOk;
  QPushButton* BtnNewProject;
  QPushButton* BtnOk;
  QPushButton* BtnIgnore;

 private:
  QLabel* AddCell(QWidget* column, const QString& text, int height, int top, int kind);
  void LayOutColumns();
};

}  // namespace orv
