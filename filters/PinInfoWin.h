#pragma once
// The "Pin Info" window: a read-only report of the running graph — the
// splitter's output streams, then every chain of filters that ends in a video
// renderer, then every chain that ends in an audio renderer, each filter with
// its connected pins and the media type of each connection.

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

namespace orv {

class IBaseFilter;
class IFilterGraph;

// What the report needs of a player.
struct PinInfoGraphView {
  IFilterGraph* graph = nullptr;  // not owned
  IBaseFilter* splitter = nullptr;
  IBaseFilter* videoRenderer = nullptr;
  IBaseFilter* audioRenderer = nullptr;
};

// The report's lines, top to bottom; empty without a graph.
QStringList BuildGraphReport(const PinInfoGraphView& view);

// A stored position: below 0 becomes 10, beyond the screen size minus 50
// becomes the screen size minus 100; a missing one (-1 here means missing is
// passed as `present` false) centres the window, at least 10.
int PinInfoPosition(bool present, int stored, int screenSize, int windowSize);

class TDXFiltersPinInfoWin : public QDialog {
 public:
  explicit TDXFiltersPinInfoWin(QWidget* owner);
  ~TDXFiltersPinInfoWin() override;
  void ShowGraphInfo();
  QStringList Lines() const;

  PinInfoGraphView Player;
  bool ListingAudio = false;
  QPlainTextEdit* MemoInfo = nullptr;
  QPushButton* BtnOk = nullptr;
};

}  // namespace orv
