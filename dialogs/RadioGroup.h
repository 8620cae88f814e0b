#pragma once
// A captioned group of radio-button items chosen by index, laid out in
// columns. An index below -1 checks nothing; one beyond the last item checks
// the last item.

#include <functional>

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QGridLayout;

namespace orv {

class RadioGroup : public QGroupBox {
 public:
  explicit RadioGroup(QWidget* parent, int columns = 1);
  void SetItems(const QStringList& items);
  int Count() const;
  int ItemIndex() const;  // -1 when nothing is checked
  void SetItemIndex(int index);
  QStringList Items() const;
  // Called after the user checked an item (not for SetItemIndex).
  std::function<void()> OnClick;

 private:
  QButtonGroup* group_;
  QGridLayout* grid_;
  int columns_;
};

}  // namespace orv
