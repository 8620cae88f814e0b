/*
 * Keeps the open language as one immutable table behind a mutex: InitLanguage fills a new table
 * completely and then swaps the shared pointer, while a reader copies that pointer and works on
 * its copy without the lock. The path of the chosen file is separate state under the same mutex,
 * so choosing a file changes no text until InitLanguage runs. The remaining code finds that path,
 * either by matching a locale identifier against the file names or through the language menu.
 */
#include "foundation/Language.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>

#include <algorithm>
#include <memory>
#include <mutex>

#include "foundation/Paths.h"
#include "foundation/ProfileIni.h"

namespace orv {
namespace {

constexpr int kWordOrderSvo = 11;
constexpr int kWordOrderVo = 21;
constexpr int kWordOrderOv = 22;

// One opened language: both files and what was read from the current one.
// Never changed after it is published.
struct LanguageTable {
  std::shared_ptr<const ProfileIniFile> current;
  std::shared_ptr<const ProfileIniFile> english;
  int wordOrder1 = kWordOrderSvo;
  int wordOrder2 = kWordOrderVo;
  bool korean = false;
};

// Guards the two variables below and is held only for a copy or a swap. It is not recursive: code
// that holds it must not call Snapshot, Publish, LangFilePath or SetLangFilePath.
std::mutex g_mutex;
std::shared_ptr<const LanguageTable> g_table;  // null: no language file open
QString g_langFilePath;

// A caller takes one snapshot and reads everything from it; a second call could already answer the
// table of another language.
std::shared_ptr<const LanguageTable> Snapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_table;
}

void Publish(std::shared_ptr<const LanguageTable> table) {
  std::shared_ptr<const LanguageTable> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    old = std::move(g_table);
    g_table = std::move(table);
  }
  // `old` is freed here, outside the lock; readers that still hold it keep it alive.
}

QString ReadClean(const ProfileIniFile& file, const QString& section, const QString& key,
                  const QString& defaultValue) {
  QString value = file.ReadString(section, key, defaultValue);
  CleanLangValue(value);
  return value;
}

void ReadWordOrder(const ProfileIniFile& file, LanguageTable* table) {
  table->wordOrder1 = kWordOrderSvo;
  table->wordOrder2 = kWordOrderVo;
  static const char* const kOrders1[] = {"SVO", "SOV", "VSO", "VOS", "OVS", "OSV"};
  // CleanLangValue trims only a value that has a ";", so the blanks of a plain value are removed
  // here, before the exact comparison.
  const QString v1 = TrimBlanks(ReadClean(file, QStringLiteral("Information"), QStringLiteral("WordOrder1"), {}));
  for (int i = 0; i < 6; ++i) {
    // The place in the list gives the number: "SOV" has index 1, so 11 + 1 = 12. Case counts, and
    // an unknown or missing value keeps the default set above.
    if (v1 == QLatin1String(kOrders1[i])) table->wordOrder1 = kWordOrderSvo + i;
  }
  const QString v2 = TrimBlanks(ReadClean(file, QStringLiteral("Information"), QStringLiteral("WordOrder2"), {}));
  if (v2 == QLatin1String("OV")) table->wordOrder2 = kWordOrderOv;
}

// Files of the language folder whose names begin with "g", by name.
QStringList LanguageFileNames() {
  QDir dir(LanguageFolder());
  QStringList names;
  // QDir leaves out hidden and system files unless asked for them. The order is left open here
  // because the names are sorted below.
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
    const QString name = info.fileName();
    if (name.startsWith(QLatin1Char('g'), Qt::CaseInsensitive)) names << name;
  }
  // This order decides which file wins when several names carry the same identifier, because
  // FindLanguageFileByLcid answers the first match.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// Windows locale identifiers: primary language in the low 10 bits, sub-language above.
uint32_t PrimaryLanguageId(QLocale::Language language) {
  struct Entry {
    QLocale::Language language;
    uint32_t id;
  };
  // Croatian and Serbian share 0x1A, so the table can be read from language to id only, not back.
  static const Entry kTable[] = {
      {QLocale::Arabic, 0x01},     {QLocale::Bulgarian, 0x02},  {QLocale::Catalan, 0x03},
      {QLocale::Chinese, 0x04},    {QLocale::Czech, 0x05},      {QLocale::Danish, 0x06},
      {QLocale::German, 0x07},     {QLocale::Greek, 0x08},      {QLocale::English, 0x09},
      {QLocale::Spanish, 0x0A},    {QLocale::Finnish, 0x0B},    {QLocale::French, 0x0C},
      {QLocale::Hebrew, 0x0D},     {QLocale::Hungarian, 0x0E},  {QLocale::Icelandic, 0x0F},
      {QLocale::Italian, 0x10},    {QLocale::Japanese, 0x11},   {QLocale::Korean, 0x12},
      {QLocale::Dutch, 0x13},      {QLocale::NorwegianBokmal, 0x14}, {QLocale::Polish, 0x15},
      {QLocale::Portuguese, 0x16}, {QLocale::Romanian, 0x18},   {QLocale::Russian, 0x19},
      {QLocale::Croatian, 0x1A},   {QLocale::Serbian, 0x1A},    {QLocale::Slovak, 0x1B},
      {QLocale::Albanian, 0x1C},   {QLocale::Swedish, 0x1D},    {QLocale::Thai, 0x1E},
      {QLocale::Turkish, 0x1F},    {QLocale::Urdu, 0x20},       {QLocale::Indonesian, 0x21},
      {QLocale::Ukrainian, 0x22},  {QLocale::Belarusian, 0x23}, {QLocale::Slovenian, 0x24},
      {QLocale::Estonian, 0x25},   {QLocale::Latvian, 0x26},    {QLocale::Lithuanian, 0x27},
      {QLocale::Persian, 0x29},    {QLocale::Vietnamese, 0x2A}, {QLocale::Armenian, 0x2B},
      {QLocale::Basque, 0x2D},     {QLocale::Macedonian, 0x2F}, {QLocale::Afrikaans, 0x36},
      {QLocale::Georgian, 0x37},   {QLocale::Hindi, 0x39},      {QLocale::Malay, 0x3E},
      {QLocale::Kazakh, 0x3F},     {QLocale::Bengali, 0x45},    {QLocale::Tamil, 0x49},
      {QLocale::Galician, 0x56},   {QLocale::Filipino, 0x64},
  };
  for (const Entry& e : kTable) {
    if (e.language == language) return e.id;
  }
  // No entry has the id 0, so LcidForLocale can take it to mean an unlisted language.
  return 0;
}

}  // namespace

void CleanLangValue(QString& text) {
  const qsizetype semicolon = text.indexOf(QLatin1Char(';'));
  // The comment is cut before line breaks are made, so a "//" inside it has no effect: "Save//all
  // ; see//menu" becomes "Save//all" and then two lines. A value without ";" keeps its outer
  // blanks.
  if (semicolon >= 0) text = TrimBlanks(text.left(semicolon));
  text.replace(QStringLiteral("//"), QStringLiteral("\r\n"));
}

QString GetLangText(const QString& section, const QString& key) {
  const auto table = Snapshot();
  if (!table) return {};
  QString result;
  if (table->current) result = ReadClean(*table->current, section, key, {});
  // English also steps in when the current value is nothing but a comment: "; to do" cleans to the
  // empty text.
  if (result.isEmpty() && table->english) result = ReadClean(*table->english, section, key, QStringLiteral("---"));
  return result;
}

QString JoinLangWords(const QString& verb, const QString& object) {
  const auto table = Snapshot();
  if (table && table->wordOrder2 == kWordOrderOv) return object + QLatin1Char(' ') + verb;
  return verb + QLatin1Char(' ') + object;
}

QString LanguageFolder() { return GetAppDir() + QStringLiteral("Language/"); }

QString LangFilePath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_langFilePath;
}

void SetLangFilePath(const QString& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_langFilePath = path;
}

int LangWordOrder1() {
  const auto table = Snapshot();
  return table ? table->wordOrder1 : kWordOrderSvo;
}

int LangWordOrder2() {
  const auto table = Snapshot();
  return table ? table->wordOrder2 : kWordOrderVo;
}

bool LangIsKorean() {
  const auto table = Snapshot();
  return table && table->korean;
}

void InitLanguage() {
  // A stored path that still names a file wins over the locale; the search runs only for an empty
  // or stale one.
  if (!IsFile(LangFilePath())) FindDefaultLanguageFile();
  const QString path = LangFilePath();
  // The second check is needed because the search falls back to the English path without testing
  // that this file exists.
  if (!IsFile(path)) return;  // files already open stay open

  auto table = std::make_shared<LanguageTable>();
  table->current = ProfileIniFile::Load(path, ProfileIniFile::RepeatedSection::Join);
  ReadWordOrder(*table->current, table.get());
  // Lower case lets "Korean" and "KOREAN" both match below; the file name serves as a second sign
  // when the declared name does not contain the word.
  const QString language =
      ReadClean(*table->current, QStringLiteral("Information"), QStringLiteral("Language"), {}).toLower();
  table->korean = language.contains(QLatin1String("korean")) ||
                  QFileInfo(path).fileName().startsWith(QLatin1String("g0412"), Qt::CaseInsensitive);
  // Opened whether or not it exists: a missing English file answers "---".
  table->english = ProfileIniFile::Load(LanguageFolder() + QStringLiteral("g0409_eng.ini"),
                                        ProfileIniFile::RepeatedSection::Join);
  // Publishing comes last, because readers use the table without a lock and it must not change
  // once they can see it.
  Publish(std::move(table));
}

// The chosen path is kept, so a later InitLanguage can open the same file again.
void FreeLanguage() { Publish(nullptr); }

QString FindLanguageFileByLcid(uint32_t lcid, LangMatch mode) {
  QString key;
  qsizetype position;  // 0-based index in the lower-cased name
  if (mode == LangMatch::Exact) {
    key = QStringLiteral("%1").arg(lcid & 0xFFFF, 4, 16, QLatin1Char('0'));
    // Index 0 is the "g": 0x0409 gives the key "0409", which stands at index 1 of "g0409_eng.ini".
    position = 1;
  } else {
    // The mask drops the sub-language: 0x0C07 gives "07", which stands at index 3 of a name
    // beginning with "g0407".
    key = QStringLiteral("%1").arg(lcid & 0x3FF, 2, 16, QLatin1Char('0'));
    position = 3;
  }
  for (const QString& name : LanguageFileNames()) {
    // The key has lower-case hex digits, so the name is lowered for the comparison; the answered
    // path keeps its own case.
    if (name.toLower().indexOf(key) == position) return LanguageFolder() + name;
  }
  return {};
}

void FindDefaultLanguageFile(uint32_t lcid) {
  const uint32_t l = lcid & 0xFFFF;
  QString path = FindLanguageFileByLcid(l, LangMatch::Exact);
  // 0x04 is the primary id of Chinese, the one language that tries related identifiers before the
  // looser primary match.
  if (path.isEmpty() && (l & 0x3FF) == 0x04) {
    std::vector<uint32_t> substitutes;
    switch (l) {
      case 0x0004: substitutes = {0x0804}; break;
      case 0x0804: substitutes = {0x0004}; break;
      case 0x0404: substitutes = {0x7C04}; break;
      case 0x7C04: substitutes = {0x0404}; break;
      case 0x0C04:
      case 0x1004:
      case 0x1404: substitutes = {0x0404, 0x7C04}; break;
      default: break;
    }
    // List order is preference: 0x0C04 looks for "0404" first and for "7c04" only when that finds
    // nothing.
    for (const uint32_t s : substitutes) {
      path = FindLanguageFileByLcid(s, LangMatch::Exact);
      if (!path.isEmpty()) break;
    }
  }
  if (path.isEmpty()) path = FindLanguageFileByLcid(l, LangMatch::Primary);
  if (path.isEmpty()) path = LanguageFolder() + QStringLiteral("g0409_eng.ini");
  SetLangFilePath(path);
}

void FindDefaultLanguageFile() { FindDefaultLanguageFile(UserDefaultLcid()); }

uint32_t UserDefaultLcid() { return LcidForLocale(QLocale::system()); }

uint32_t LcidForLocale(const QLocale& locale) {
  const uint32_t primary = PrimaryLanguageId(locale.language());
  if (primary == 0) return 0x0409;
  const QLocale::Territory t = locale.territory();
  // Stays 1 for every language and territory not singled out below, so French in France becomes
  // 0x040C.
  uint32_t sub = 0x01;
  switch (locale.language()) {
    case QLocale::Chinese:
      if (t == QLocale::Taiwan) sub = 0x01;
      else if (t == QLocale::China) sub = 0x02;
      else if (t == QLocale::HongKong) sub = 0x03;
      else if (t == QLocale::Singapore) sub = 0x04;
      else if (t == QLocale::Macao) sub = 0x05;
      else sub = locale.script() == QLocale::TraditionalHanScript ? 0x1F : 0x02;
      break;
    case QLocale::English:
      if (t == QLocale::UnitedKingdom) sub = 0x02;
      else if (t == QLocale::Australia) sub = 0x03;
      else if (t == QLocale::Canada) sub = 0x04;
      break;
    case QLocale::German:
      if (t == QLocale::Switzerland) sub = 0x02;
      else if (t == QLocale::Austria) sub = 0x03;
      break;
    case QLocale::French:
      if (t == QLocale::Belgium) sub = 0x02;
      else if (t == QLocale::Canada) sub = 0x03;
      else if (t == QLocale::Switzerland) sub = 0x04;
      break;
    case QLocale::Portuguese:
      if (t == QLocale::Portugal) sub = 0x02;
      break;
    case QLocale::Spanish:
      // Spanish does not use the default 1: Mexico gives 0x080A, any other territory 0x0C0A.
      sub = t == QLocale::Mexico ? 0x02 : 0x03;
      break;
    default:
      break;
  }
  // The sub-language sits above the ten primary bits: Austrian German is (3 << 10) | 0x07 =
  // 0x0C07.
  return (sub << 10) | primary;
}

std::vector<LanguageMenuEntry> ListLanguageFiles() {
  std::vector<LanguageMenuEntry> entries;
  const QString current = LangFilePath();
  for (const QString& name : LanguageFileNames()) {
    const QString path = LanguageFolder() + name;
    const auto file = ProfileIniFile::Load(path, ProfileIniFile::RepeatedSection::Join);
    const QString language = ReadClean(*file, QStringLiteral("Information"), QStringLiteral("Language"), {});
    const QString translator = ReadClean(*file, QStringLiteral("Information"), QStringLiteral("Translator"), {});
    if (language.isEmpty()) continue;
    // The current mark compares whole path texts, so paths must be built as LanguageFolder() +
    // name everywhere, as SelectLanguageFile and the search functions do.
    entries.push_back({language + QStringLiteral(" : ") + translator + QStringLiteral(" -> ") + name, path,
                       path == current});
  }
  // Stable, by UTF-16 code units: equal captions keep their order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LanguageMenuEntry& a, const LanguageMenuEntry& b) { return a.caption < b.caption; });
  return entries;
}

void BuildLanguageMenu(QMenu* parent, const std::function<void(QAction*)>& onClick) {
  if (!parent) return;
  parent->clear();
  // clear() removes the items but not their group, which is a child of the menu; without this each
  // rebuild would leave another group behind. Groups of nested menus are not direct children and
  // stay.
  for (QActionGroup* old : parent->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) delete old;
  auto* group = new QActionGroup(parent);
  group->setExclusive(true);
  for (const LanguageMenuEntry& entry : ListLanguageFiles()) {
    QAction* item = parent->addAction(entry.caption);
    item->setCheckable(true);
    item->setData(entry.path);
    item->setChecked(entry.current);
    group->addAction(item);
    // triggered, unlike toggled, does not fire on setChecked, so neither filling the menu nor
    // CheckCurrentLanguageItem calls onClick. With the menu as context, the connection ends when
    // the menu is destroyed.
    if (onClick) QObject::connect(item, &QAction::triggered, parent, [item, onClick] { onClick(item); });
  }
}

void CheckCurrentLanguageItem(QMenu* parent) {
  if (!parent) return;
  const QString current = LangFilePath();
  for (QAction* item : parent->actions()) {
    if (item->data().toString() == current) {
      // The exclusive group unchecks the previous item itself.
      item->setChecked(true);
      return;
    }
  }
}

void SelectLanguageFile(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // A path that ends in "/" has no file name and leaves the choice as it was.
  if (name.isEmpty()) return;
  SetLangFilePath(LanguageFolder() + name);
}

}  // namespace orv
