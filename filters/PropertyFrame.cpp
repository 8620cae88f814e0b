/*
 * Builds a tab dialog from the registry records of some class ids and runs it modally.
 * ShowPropertyFrame takes the ids from live filters, ShowFilterPropertyPages from one filter or a
 * GUID text, and both hand them to ShowPropertyFrameForClasses. That drops ids without a record,
 * has CreatePropertyFrame build the pages, then places, runs and deletes the dialog.
 */
#include "filters/PropertyFrame.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

#include "filters/FilterChoice.h"
#include "foundation/MessageBoxes.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/gst/GstElementFilters.h"

namespace orv {
namespace {

QString GuidText(const GUID& g) { return QString::fromStdString(GuidToString(g)); }

QLabel* Selectable(const QString& text) {
  auto* l = new QLabel(text);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setWordWrap(true);
  return l;
}

QWidget* GeneralPage(const FilterRecord& rec) {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  form->addRow(QStringLiteral("Name :"), Selectable(rec.reg.name));
  form->addRow(QStringLiteral("ID :"), Selectable(GuidText(rec.reg.clsid)));
  form->addRow(QStringLiteral("File :"), Selectable(GetFilterFileFromClsid(GuidText(rec.reg.clsid))));
  // Padded to eight hex digits: a merit of 0x600000 reads 0x00600000.
  form->addRow(QStringLiteral("Merit :"), Selectable(QStringLiteral("0x%1").arg(rec.reg.merit, 8, 16, QLatin1Char('0'))));
  for (const RegFilterPin& pin : rec.reg.pins) {
    QStringList types;
    for (const RegFilterMediaType& t : pin.types)
      types << (t.subtype == GUID_NULL ? GuidText(t.major) : GuidText(t.major) + QStringLiteral(" / ") + GuidText(t.subtype));
    const QString label = (pin.direction == PINDIR_INPUT ? QStringLiteral("Input") : QStringLiteral("Output")) +
                          QStringLiteral(" pin :");
    form->addRow(label, Selectable(types.isEmpty() ? QStringLiteral("any") : types.join(QLatin1Char('\n'))));
  }
  return page;
}

// The table has no parent until addTab takes it over. Columns are sized after filling, since their
// widths come from the cells.
QWidget* ElementPage(const std::vector<GstElementProperty>& props) {
  auto* table = new QTableWidget(static_cast<int>(props.size()), 3);
  table->setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value"), QStringLiteral("Type")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->setVisible(false);
  for (size_t i = 0; i < props.size(); ++i) {
    const int r = static_cast<int>(i);
    auto* name = new QTableWidgetItem(props[i].name);
    name->setToolTip(props[i].blurb);
    table->setItem(r, 0, name);
    table->setItem(r, 1, new QTableWidgetItem(props[i].value));
    table->setItem(r, 2, new QTableWidgetItem(props[i].type));
  }
  table->horizontalHeader()->setStretchLastSection(true);
  table->resizeColumnsToContents();
  return table;
}

}  // namespace

// The same lookup as in CreatePropertyFrame, where a record gives at least a general page.
bool HasPropertyPages(const CLSID& clsid) { return clsid != GUID_NULL && FindFilter(clsid).has_value(); }

// Only controls at or below the tab bottom count. With a bottom of 300, a control at 310 gives 330
// - 300 = 30, one at 300 gives 20, one at 299 gives 0, and one at 450 gives 170, cut to 100.
int FitPropertyFrameGrowth(int tabBottom, const std::vector<int>& controlBottoms) {
  int bottom = tabBottom;
  for (int b : controlBottoms)
    if (b >= tabBottom) bottom = std::max(bottom, b + 20);
  const int grow = bottom - tabBottom;
  if (grow <= 0) return 0;
  return std::min(grow, 100);
}

// The caller deletes the dialog; an owner would otherwise delete it along with itself. Ids without
// a record are passed over and add no tab.
QDialog* CreatePropertyFrame(QWidget* owner, const std::vector<CLSID>& classes, const QString& caption) {
  auto* dialog = new QDialog(owner);
  dialog->setObjectName(QStringLiteral("PropertyFrame"));
  dialog->setWindowTitle(caption);
  auto* layout = new QVBoxLayout(dialog);
  auto* tabs = new QTabWidget(dialog);
  tabs->setObjectName(QStringLiteral("PropertyTabs"));
  for (const CLSID& clsid : classes) {
    const std::optional<FilterRecord> rec = FindFilter(clsid);
    if (!rec) continue;
    // Counts the ids passed in, not the tabs made. With several filters, their names and element
    // names replace the plain titles to tell the pages apart.
    const bool several = classes.size() > 1;
    tabs->addTab(GeneralPage(*rec), several ? rec->reg.name : QStringLiteral("General"));
    std::vector<GstElementProperty> props;
    const QString element = GstElementOfClsid(clsid);
    if (!element.isEmpty() && ListGstElementProperties(element, &props) && !props.empty())
      tabs->addTab(ElementPage(props), several ? element : QStringLiteral("Element"));
  }
  layout->addWidget(tabs);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->resize(460, 400);
  // Grow the frame so that the tallest page fits without being cut off.
  const int tabBottom = tabs->currentWidget() ? tabs->currentWidget()->height() : 0;
  std::vector<int> bottoms;
  for (int i = 0; i < tabs->count(); ++i) bottoms.push_back(tabs->widget(i)->sizeHint().height());
  // Page size hints stand in for control bottoms. With the tab bottom at 300, a tallest page of
  // 340 gives 60, taking the frame from 400 to 460.
  const int grow = FitPropertyFrameGrowth(std::max(tabBottom, 300), bottoms);
  if (grow > 0) dialog->resize(dialog->width(), dialog->height() + grow);
  return dialog;
}

HRESULT ShowPropertyFrameForClasses(QWidget* owner, int x, int y, const std::vector<CLSID>& classes,
                                    const QString& caption) {
  // Filtering first avoids a dialog without pages, and lets a single remaining id get the plain
  // tab titles.
  std::vector<CLSID> withPages;
  for (const CLSID& c : classes)
    if (HasPropertyPages(c)) withPages.push_back(c);
  if (withPages.empty()) return E_INVALIDARG;
  try {
    QDialog* dialog = CreatePropertyFrame(owner, withPages, caption);
    const QPoint origin = owner ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    dialog->move(origin + QPoint(x, y));
    dialog->exec();
    delete dialog;
    return S_OK;
  } catch (const std::exception&) {
  } catch (...) {
  }
  // Reached only after an exception: both handlers are empty and fall through to here.
  AppMessage(QString(), QStringLiteral("An exception(or error) happened in this filter."), 2);
  return E_FAIL;
}

// Null entries and filters that give no class id are left out; a null array ends in E_INVALIDARG.
HRESULT ShowPropertyFrame(QWidget* owner, int x, int y, IBaseFilter** filters, int count, const QString& caption) {
  std::vector<CLSID> classes;
  for (int i = 0; filters && i < count; ++i) {
    CLSID c{};
    if (filters[i] && SUCCEEDED(filters[i]->GetClassID(&c))) classes.push_back(c);
  }
  return ShowPropertyFrameForClasses(owner, x, y, classes, caption);
}

// Answers whether the filter has pages, whatever the frame returned; with show false nothing
// opens. A live filter takes precedence over clsidText.
bool SDXFilterManualLinkClass::ShowFilterPropertyPages(IBaseFilter* filter, QString* caption, QWidget* owner,
                                                       bool show, const QString& clsidText) {
  CLSID clsid{};
  if (filter) {
    if (FAILED(filter->GetClassID(&clsid))) return false;
  } else {
    if (clsidText.isEmpty()) return false;
    // Cleared so that the title below is looked up by class id. With a live filter, a caption that
    // is not empty serves as the title.
    if (caption) caption->clear();
    if (!GuidFromString(clsidText.toStdString(), &clsid) || clsid == GUID_NULL) return false;
  }
  if (!HasPropertyPages(clsid)) return false;
  if (show) {
    QString title = caption ? *caption : QString();
    if (title.isEmpty()) title = GetFilterNameFromClsid(QString::fromStdString(GuidToString(clsid)));
    ShowPropertyFrameForClasses(owner, 30, 30, {clsid}, title);
  }
  return true;
}

}  // namespace orv
