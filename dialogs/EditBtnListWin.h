#pragma once
// The button-list editor: pick, copy, rename and delete button-list presets
// and, for the user's own presets, hide and tint the player-bar buttons. Every
// change shows on the main window at once and goes to the preset file at once.

#include <functional>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QImage>

#include "dialogs/BtnListPresets.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace orv {

struct TBtnListPresetItem {
  QString text;  // display name
  QString path;  // full path; empty for the built-in default
  int user = 0;  // 1 for a file in the per-user folder
};

// The preset files of the program folder, then those of the user's folder,
// after the built-in default named `defaultText`.
std::vector<TBtnListPresetItem> ListBtnListPresets(const QString& appDir, const QString& userDir,
                                                   const QString& defaultText);
// The name with every character a file name may not hold replaced by "_".
QString SanitizePresetName(const QString& name);
// A file for a copy named `baseName` in `folder`: base, base1, base2, ...
QString PresetCopyCandidate(const QString& folder, const QString& baseName);
// A file for a preset renamed to `newName` in `folder`: name, name_New,
// name_New1, ...; empty for a blank name.
QString PresetRenameCandidate(const QString& folder, const QString& newName);

// What the editor needs of the main window; empty members are skipped.
struct BtnListHost {
  std::function<QImage(int index)> picture;  // the button's first default picture
  std::function<QString(int index)> hint;    // the button's name as the user sees it
  std::function<void(const BtnListInts& hide)> layout;
  std::function<void(int index, const BtnListInts& colors)> applyColor;
};

class TEditBtnListWin : public QDialog {
 public:
  TEditBtnListWin(QWidget* owner, BtnListHost host);
  ~TEditBtnListWin() override;

  void SetButtons(const QString& presetPath, const BtnListInts& hide, const BtnListInts& colors);
  QString GetSelectedPreset() const;

  // User actions.
  void BtnListPresetsChange();
  bool CopyPreset();
  void HideChange(int index, bool hidden);
  void ColorChange(int index);
  void BtnDeleteClick();
  void BtnChgNameClick();

  // Test seams: the colour chooser and the new-name question.
  std::function<bool(QColor* color)> ChooseColor;
  std::function<bool(const QString& oldName, QString* newName)> AskNewName;

  // The colour dialog: shown where it was last closed (both -999999: where
  // the system puts it); the place is stored when this dialog goes.
  static constexpr int kNoPlace = -999999;
  int ColorDgLeft = kNoPlace, ColorDgTop = kNoPlace;
  void ColorDgShow(QWidget* colorDialog);
  void ColorDgClose(QWidget* colorDialog);

  QComboBox* BtnListPresets = nullptr;
  QPushButton *BtnCopy = nullptr, *BtnDelete = nullptr, *BtnChgName = nullptr, *BtnOk = nullptr;
  QScrollArea* ScrollBoxBtnList = nullptr;
  QCheckBox* RowHide[kBtnListCount] = {};
  QPushButton* RowSwatch[kBtnListCount] = {};
  QLabel* RowPicture[kBtnListCount] = {};
  BtnListInts Hide{};
  BtnListInts Colors{};

 private:
  void LoadColorDgPlace();
  void SaveColorDgPlace() const;
  void FillPresetList(const QString& select);
  void BuildRows(bool apply);
  void UpdatePresetButtons();
  bool AllowEdit();
  const TBtnListPresetItem* Selected() const;
  void SaveOrReport();
  QString UserFolder() const;

  BtnListHost host_;
  std::vector<TBtnListPresetItem> items_;
};

}  // namespace orv
