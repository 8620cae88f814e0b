/*
 * Builds a grid of radio buttons from a list of texts and gives each button its list position as
 * its group id, so the checked id is also the selected index.
 */
#include "dialogs/RadioGroup.h"

#include <algorithm>

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace orv {

RadioGroup::RadioGroup(QWidget* parent, int columns)
    : QGroupBox(parent), group_(new QButtonGroup(this)), grid_(new QGridLayout(this)), columns_(std::max(1, columns)) {
  connect(group_, &QButtonGroup::idClicked, this, [this](int) {
    if (OnClick) OnClick();
  });
}

void RadioGroup::SetItems(const QStringList& items) {
  // The selection survives by position, not by text; if the new list is shorter, its last item is
  // checked.
  const int keep = ItemIndex();
  for (QAbstractButton* b : group_->buttons()) {
    group_->removeButton(b);
    delete b;
  }
  // Rounds up, and items then run down each column: 5 items in 2 columns give 3 rows, so item 3
  // lands in row 0, column 1.
  const int rows = (static_cast<int>(items.size()) + columns_ - 1) / columns_;
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    group_->addButton(b, i);
    grid_->addWidget(b, rows > 0 ? i % rows : 0, rows > 0 ? i / rows : 0);
  }
  SetItemIndex(keep);
}

int RadioGroup::Count() const { return static_cast<int>(group_->buttons().size()); }

int RadioGroup::ItemIndex() const { return group_->checkedId(); }

void RadioGroup::SetItemIndex(int index) {
  if (index >= Count()) index = Count() - 1;
  // An exclusive group refuses to uncheck its checked button, so -1 could not clear the selection
  // without this.
  group_->setExclusive(false);
  for (QAbstractButton* b : group_->buttons()) b->setChecked(group_->id(b) == index);
  group_->setExclusive(true);
}

QStringList RadioGroup::Items() const {
  QStringList out;
  for (int i = 0; i < Count(); ++i) out << group_->button(i)->text();
  return out;
}

}  // namespace orv
