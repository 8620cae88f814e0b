#pragma once
// The filter property frame: a modal tab dialog with the pages of one or
// more filters. Every filter of the registry has a general page (name, class
// id, module file, merit, pin types); a filter that stands for a GStreamer
// element has a second page with the element's properties and their values.
// The pages are read-only.

#include <QString>
#include <vector>

#include "platform/Com.h"

class QDialog;
class QWidget;

namespace orv {

class IBaseFilter;

bool HasPropertyPages(const CLSID& clsid);

// How much taller the frame must grow so that a page's lowest control, plus a
// margin of 20, fits above the tab area's bottom: 0 when all fit, at most 100.
int FitPropertyFrameGrowth(int tabBottom, const std::vector<int>& controlBottoms);

// Shows the pages of the filters (their class ids) at x, y relative to the
// owner, titled `caption`, and returns when the user has closed the frame:
// S_OK, E_INVALIDARG without a filter with pages, E_FAIL when a fault was
// caught (the user is told).
HRESULT ShowPropertyFrame(QWidget* owner, int x, int y, IBaseFilter** filters, int count, const QString& caption);
HRESULT ShowPropertyFrameForClasses(QWidget* owner, int x, int y, const std::vector<CLSID>& classes,
                                    const QString& caption);

// The frame itself, unshown (for tests and for callers that place it).
QDialog* CreatePropertyFrame(QWidget* owner, const std::vector<CLSID>& classes, const QString& caption);

}  // namespace orv
