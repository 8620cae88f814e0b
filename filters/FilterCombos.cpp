// The Filter tab's combo boxes over the candidate lists of the filter choice.
#include <QComboBox>
#include <QSignalBlocker>
#include <optional>

#include "filters/FilterChoice.h"

namespace orv {

// The fill runs only while updating_ is set and the list belongs to the given group. A null combo
// still gets FillList, so names_ and chosen_ are refreshed without a widget.
void SDXFilterManualLinkClass::FillCombo(QComboBox* combo, int list, FilterGroup group) {
  // The range test has to come first, because the group test indexes FormatKeys() with list.
  if (list < 0 || list >= kFormatKeyCount || FormatKeys()[list].group != group) return;
  if (!updating_) return;
  // No index change of the fill may reach the change handlers.
  std::optional<QSignalBlocker> blocker;
  if (combo) blocker.emplace(combo);
  if (combo) {
    combo->clear();
    combo->setCurrentIndex(-1);
  }
  FillList(list);
  if (!combo) return;
  combo->addItems(names_[list]);
  // Adding items to an empty combo makes item 0 current, so the stored choice is set after them.
  combo->setCurrentIndex(chosen_[list]);
}

void SDXFilterManualLinkClass::FillSplitterCombo(QComboBox* combo, int list) {
  FillCombo(combo, list, FilterGroup::Splitter);
}
void SDXFilterManualLinkClass::FillVideoCombo(QComboBox* combo, int list) { FillCombo(combo, list, FilterGroup::Video); }
void SDXFilterManualLinkClass::FillAudioCombo(QComboBox* combo, int list) { FillCombo(combo, list, FilterGroup::Audio); }

// A null combo is saved as index -1, the same as a combo without a selection.
void SDXFilterManualLinkClass::SaveChoice(QComboBox* combo, int list) {
  if (list < 0 || list >= kFormatKeyCount) return;
  SaveChoice(list, combo ? combo->currentIndex() : -1);
}

void SDXFilterManualLinkClass::ResetCombo(QComboBox* combo, int list) {
  if (!combo || list < 0 || list >= kFormatKeyCount) return;
  {
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(0);
  }
  // An empty combo stays at -1 after setCurrentIndex(0), and then nothing is saved.
  if (combo->currentIndex() != 0) return;
  SaveChoice(combo, list);
}

}  // namespace orv
