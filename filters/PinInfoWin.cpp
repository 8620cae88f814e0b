/*
 * Walks a DirectShow filter graph upstream from its renderers and turns it into text for a dialog.
 * Apart from the stream lines, new lines go in at index 0, so what runs later shows higher: audio
 * chains are written first, then video chains, then the splitter's streams. The caller fills
 * Player before ShowGraphInfo, which builds the report and puts it in the memo. The window's place
 * passes from the destructor to the next constructor through a settings key.
 */
#include "filters/PinInfoWin.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "filters/MediaTypeNames.h"
#include "foundation/MessageBoxes.h"
#include "platform/SettingsStore.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/DShowTypes.h"

namespace orv {
namespace {

const QString kPlaceKey = QStringLiteral("Software\\Kestrune\\Common\\FilterPinInfo\\");
constexpr GUID kMediaTypeMpeg2Pes{0xE06D8020, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

// Leaves the name untouched on failure. QueryFilterInfo hands out a reference to the graph,
// released here because only the name is wanted.
bool FilterName(IBaseFilter* f, QString* name) {
  FILTER_INFO info{};
  if (!f || FAILED(f->QueryFilterInfo(&info))) return false;
  if (info.pGraph) info.pGraph->Release();
  info.achName[kMaxFilterName - 1] = 0;
  *name = QString::fromUtf16(info.achName);
  return true;
}

// Each pin carries a reference that the caller gives back through ReleaseAll; a failed enumeration
// gives an empty list.
std::vector<IPin*> PinsOf(IBaseFilter* f) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (!f || FAILED(f->EnumPins(&e)) || !e) return pins;
  IPin* p = nullptr;
  uint32_t got = 0;
  while (e->Next(1, &p, &got) == S_OK && got == 1) pins.push_back(p);
  e->Release();
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

// The filter at the other end of a pin, with a reference; null when unknown.
IBaseFilter* PeerFilter(IPin* peer) {
  // QueryPinInfo adds a reference to pFilter; it is passed on, and Describe releases it.
  PIN_INFO info{};
  if (!peer || FAILED(peer->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;
}

class Report {
 public:
  Report(const PinInfoGraphView& view, QStringList* lines) : view_(view), lines_(lines) {}

  // Streams must run last: run earlier, its block would end up below the chains.
  void Build() {
    if (!view_.graph) return;
    Chains(true);
    Chains(false);
    Streams();
  }

 private:
  void Top(const QString& line) { lines_->insert(0, line); }

  // A renderer is known by part of its lower-cased name or by being the player's own renderer
  // object. Several of a kind share one heading, the last enumerated on top.
  void Chains(bool audio) {
    listingAudio_ = audio;
    IEnumFilters* e = nullptr;
    if (FAILED(view_.graph->EnumFilters(&e)) || !e) return;
    IBaseFilter* f = nullptr;
    uint32_t got = 0;
    bool found = false;
    while (e->Next(1, &f, &got) == S_OK && got == 1) {
      QString name;
      if (!FilterName(f, &name)) {
        f->Release();
        break;
      }
      const QString lower = name.toLower();
      bool renderer;
      if (audio) {
        renderer = lower.contains(QLatin1String("audio renderer")) || lower.contains(QLatin1String("audio output")) ||
                   lower.contains(QLatin1String("waveout device")) ||
                   lower.contains(QLatin1String("directsound device")) || f == view_.audioRenderer;
      } else {
        renderer = lower.contains(QLatin1String("video renderer")) ||
                   lower.contains(QLatin1String("mixing renderer")) || f == view_.videoRenderer;
      }
      if (renderer) {
        found = true;
        Describe(0, f, name);
      }
      f->Release();
    }
    e->Release();
    // The heading goes in after the chains so that it stands above them; without a renderer there
    // is none.
    if (found) {
      Top(audio ? QStringLiteral("Audio ---------------------") : QStringLiteral("Video ---------------------"));
      Top(QStringLiteral(" "));
    }
  }

  // The connection's type name, or false when the pin is not listed.
  bool TypeName(const AM_MEDIA_TYPE& mt, QString* name) const {
    const GUID wanted = listingAudio_ ? MEDIATYPE_Audio : MEDIATYPE_Video;
    auto nameOf = [&] { return listingAudio_ ? WaveFormatTagName(mt, nullptr) : VideoSubtypeName(mt, nullptr); };
    // The wanted kind, or a null major type, is listed even without a name; PinLines then writes
    // Unknown and the subtype GUID.
    if (mt.majortype == wanted || mt.majortype == GUID_NULL) {
      *name = nameOf();
      return true;
    }
    // Container and PES connections are listed only when the lookup finds a name for them.
    if (mt.majortype == MEDIATYPE_Stream || mt.majortype == kMediaTypeMpeg2Pes) {
      *name = nameOf();
      return !name->isEmpty();
    }
    return false;
  }

  // Writes a filter from its lowest line up, then recurses into the filters that feed it. For A
  // feeding renderer B, B's input goes in first, then B's name, A's output and A's name, so the
  // text reads A, its output, B, its input. The depth limit ends the recursion in a graph that
  // loops.
  void Describe(int depth, IBaseFilter* filter, const QString& name) {
    if (!filter || name.isEmpty() || depth > 64) return;
    for (int pass = 0; pass < 3; ++pass) {
      // Input pins are listed for the renderer alone; further up, the connection shows as an
      // output of the feeding filter.
      if (pass == 1 && depth != 0) continue;
      if (pass == 2) {
        Top(QStringLiteral(" ") + name);
        Top(QStringLiteral(" "));
      }
      std::vector<IPin*> pins = PinsOf(filter);
      for (IPin* pin : pins) {
        IPin* peer = nullptr;
        if (FAILED(pin->ConnectedTo(&peer)) || !peer) continue;
        PIN_DIRECTION dir;
        AM_MEDIA_TYPE mt{};
        IBaseFilter* other = nullptr;
        QString otherName;
        // dir and mt are used only when both queries succeed, and mt is freed under the same
        // condition.
        const bool ok = SUCCEEDED(pin->QueryDirection(&dir)) && SUCCEEDED(pin->ConnectionMediaType(&mt));
        if (ok) other = PeerFilter(peer);
        const bool named = other && FilterName(other, &otherName);
        if (ok && named) {
          if (pass == 0 && dir == PINDIR_OUTPUT) PinLines(dir, mt, otherName);
          else if (pass == 1 && dir == PINDIR_INPUT) PinLines(dir, mt, otherName);
          else if (pass == 2 && dir == PINDIR_INPUT) {
            IPin* back = nullptr;
            // Goes upstream only when the peer names this very pin as its partner.
            if (SUCCEEDED(peer->ConnectedTo(&back)) && back == pin) Describe(depth + 1, other, otherName);
            if (back) back->Release();
          }
        }
        if (ok) FreeMediaType(mt);
        if (other) other->Release();
        peer->Release();
      }
      ReleaseAll(pins);
    }
  }

  void PinLines(PIN_DIRECTION dir, const AM_MEDIA_TYPE& mt, const QString& otherName) {
    QString type;
    if (!TypeName(mt, &type)) return;
    QString suffix;
    if (type.isEmpty()) {
      type = QStringLiteral("Unknown");
      suffix = QStringLiteral(" ") + FormatGuidText(mt);
    }
    const QString details = listingAudio_ ? AudioFormatDetails(mt) : VideoFormatDetails(mt);
    // Goes in before the pin line and so ends up beneath it.
    Top(QStringLiteral(" ") + QStringLiteral("       - ") + type + QStringLiteral("  ") + details + suffix);
    Top(QStringLiteral(" ") + (dir == PINDIR_INPUT ? QStringLiteral("   * Input : ") : QStringLiteral("   * Output : ")) +
        otherName);
  }

  // Lists the first media type of each output pin, connected or not. A pin that fails a query or
  // offers no type takes no number, so numbers stay consecutive.
  void Streams() {
    if (!view_.splitter) return;
    std::vector<IPin*> pins = PinsOf(view_.splitter);
    int n = 0;
    for (IPin* pin : pins) {
      PIN_DIRECTION dir;
      if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
      IEnumMediaTypes* e = nullptr;
      if (FAILED(pin->EnumMediaTypes(&e)) || !e) continue;
      AM_MEDIA_TYPE* mt = nullptr;
      uint32_t got = 0;
      if (e->Next(1, &mt, &got) == S_OK && got == 1 && mt) {
        QString major = MajorTypeName(*mt);
        if (major.isEmpty()) major = QStringLiteral("Unknown");
        QString line = QStringLiteral("  Stream") + QString::number(n) + QStringLiteral(",  ") + major;
        if (mt->majortype == MEDIATYPE_Video) line += QStringLiteral(",  ") + VideoFormatText(*mt, nullptr);
        else if (mt->majortype == MEDIATYPE_Audio) line += QStringLiteral(",  ") + AudioFormatText(*mt, nullptr);
        // n is also the insertion index: Stream1 goes in below Stream0, and both stay above the
        // chains.
        lines_->insert(n, line);
        ++n;
      }
      DeleteMediaType(mt);
      e->Release();
    }
    ReleaseAll(pins);
    QString name;
    if (!FilterName(view_.splitter, &name)) name = QStringLiteral("Splitter");
    Top(QString());
    Top(name + QStringLiteral(" ---------------------"));
    Top(QString());
  }

  PinInfoGraphView view_;
  QStringList* lines_;
  // Set by Chains before it describes a renderer; TypeName and PinLines choose their formatter by
  // it.
  bool listingAudio_ = false;
};

}  // namespace

QStringList BuildGraphReport(const PinInfoGraphView& view) {
  QStringList lines;
  Report(view, &lines).Build();
  return lines;
}

// For a screen of 1024 and a window of 560, a missing value gives (1024 - 560) / 2 = 232. A stored
// 1000 exceeds 974 and becomes 924, while 974 itself is kept.
int PinInfoPosition(bool present, int stored, int screenSize, int windowSize) {
  if (!present) return std::max((screenSize - windowSize) / 2, 10);
  if (stored < 0) return 10;
  if (stored > screenSize - 50) return screenSize - 100;
  return stored;
}

TDXFiltersPinInfoWin::TDXFiltersPinInfoWin(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DXFiltersPinInfoWin"));
  setWindowTitle(QStringLiteral("Pin Info"));
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  setMinimumSize(400, 430);
  setMaximumSize(660, 800);
  resize(560, 430);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(7, 7, 7, 0);
  MemoInfo = new QPlainTextEdit(this);
  MemoInfo->setObjectName(QStringLiteral("MemoInfo"));
  MemoInfo->setReadOnly(true);
  MemoInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(MemoInfo);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 6, 0, 6);
  bottom->addStretch();
  BtnOk = new QPushButton(QStringLiteral("Close"), this);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setDefault(true);
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(BtnOk);
  bottom->addStretch();
  layout->addLayout(bottom);

  SettingsKey key;
  const bool open = key.Open(SettingsRoot::CurrentUser, kPlaceKey, true);
  uint32_t v = 0;
  // Size is restored before position because centring uses it. resize respects the limits set
  // above, so a stored width of 2000 gives 660.
  if (open && key.ReadDword(QStringLiteral("width"), &v)) resize(static_cast<int>(v), height());
  if (open && key.ReadDword(QStringLiteral("height"), &v)) resize(width(), static_cast<int>(v));
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize s = screen ? screen->size() : QSize(1024, 768);
  uint32_t top = 0, left = 0;
  const bool hasTop = open && key.ReadDword(QStringLiteral("top"), &top);
  const bool hasLeft = open && key.ReadDword(QStringLiteral("left"), &left);
  // The cast restores a negative position from its unsigned form: -5, stored as 4294967291, is
  // below 0 again and becomes 10.
  move(PinInfoPosition(hasLeft, static_cast<int32_t>(left), s.width(), width()),
       PinInfoPosition(hasTop, static_cast<int32_t>(top), s.height(), height()));
}

// Saves the place however the dialog was closed; the casts keep negative positions as their 32-bit
// pattern.
TDXFiltersPinInfoWin::~TDXFiltersPinInfoWin() {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, kPlaceKey, true)) return;
  key.WriteDword(QStringLiteral("top"), static_cast<uint32_t>(y()));
  key.WriteDword(QStringLiteral("left"), static_cast<uint32_t>(x()));
  key.WriteDword(QStringLiteral("width"), static_cast<uint32_t>(width()));
  key.WriteDword(QStringLiteral("height"), static_cast<uint32_t>(height()));
}

void TDXFiltersPinInfoWin::ShowGraphInfo() {
  if (!Player.graph) return;
  MemoInfo->setPlainText(BuildGraphReport(Player).join(QLatin1Char('\n')));
}

// An empty memo gives one empty line, not an empty list.
QStringList TDXFiltersPinInfoWin::Lines() const { return MemoInfo->toPlainText().split(QLatin1Char('\n')); }

}  // namespace orv
