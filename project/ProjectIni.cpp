#include "project/ProjectIni.h"
#include "platform/NativePath.h"

namespace orv {

namespace {


bool ParseInt32(const QString& text, int32_t* out) {
  QString t = text.trimmed();
  bool negative = false;
  if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
    negative = t.startsWith(QLatin1Char('-'));
    t = t.mid(1);
  }
  int base = 10;
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    t = t.mid(2);
  }
  if (t.isEmpty()) return false;
  for (QChar c : t) {
    const bool digit = c.isDigit() && c.unicode() < 128;
    const bool hex = base == 16 && ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                    (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
    if (!digit && !hex) return false;
  }
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok, base);
  if (!ok) return false;
  const qlonglong signedValue = negative ? -v : v;
  // Hexadecimal spells the 32-bit pattern ("0xFFFFFFFF" is -1).
  if (base == 16 && !negative && v <= 0xFFFFFFFFLL) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  *out = static_cast<int32_t>(signedValue);
  return true;
}

}  // namespace

ProjectIniDoc ProjectIniDoc::Parse(const QByteArray& bytes) {
  ProjectIniDoc doc;
  QByteArray data = bytes;
  if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
  // File names are kept as the bytes the system gave (see NativePath).
  const QString text = PathFromNative(data);
  // Lines are looked at through views; only names and values that are kept
  // become strings of their own.
  const QStringView all(text);
  Section* current = nullptr;
  qsizetype pos = 0;
  while (pos <= all.size()) {
    qsizetype end = all.indexOf(u'\n', pos);
    if (end < 0) end = all.size();
    QStringView line = all.mid(pos, end - pos);
    pos = end + 1;
    if (line.endsWith(u'\r')) line.chop(1);
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';')) continue;
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
      const QString name = trimmed.mid(1, trimmed.size() - 2).trimmed().toString();
      const int at = doc.FindSection(name);
      current = at >= 0 ? &doc.sections_[static_cast<size_t>(at)] : &doc.AddSection(name);
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (!current || eq < 0) continue;
    const QStringView key = line.left(eq).trimmed();
    if (key.isEmpty()) continue;
    bool added = false;
    AddEntry(*current, key.toString(), line.mid(eq + 1).toString(), &added);
  }
  return doc;
}

QByteArray ProjectIniDoc::Serialize() const {
  QString text;
  for (const Section& s : sections_) {
    text += QLatin1Char('[') + s.name + QLatin1String("]\r\n");
    for (const Entry& e : s.entries) text += e.key + QLatin1Char('=') + e.value + QLatin1String("\r\n");
    text += QLatin1String("\r\n");
  }
  return QByteArray("\xEF\xBB\xBF") + NativePath(text);
}

std::vector<QString> ProjectIniDoc::SectionNames() const {
  std::vector<QString> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

int ProjectIniDoc::FindSection(const QString& name) const {
  return static_cast<int>(sectionIndex_.Find(sections_, name, [](const Section& s) -> const QString& { return s.name; }));
}

const ProjectIniDoc::Entry* ProjectIniDoc::FindEntry(const QString& section, const QString& key) const {
  const int at = FindSection(section);
  if (at < 0) return nullptr;
  const Section& s = sections_[static_cast<size_t>(at)];
  const std::ptrdiff_t i = s.index.Find(s.entries, key, [](const Entry& e) -> const QString& { return e.key; });
  return i < 0 ? nullptr : &s.entries[static_cast<size_t>(i)];
}

ProjectIniDoc::Section& ProjectIniDoc::AddSection(const QString& name) {
  sections_.push_back(Section{name, {}, {}});
  // Room for a clip's keys up front: most sections hold about a dozen, and
  // growing each vector step by step was a large part of reading a project.
  sections_.back().entries.reserve(FoldedNameIndex::kScanLimit);
  sectionIndex_.Appended(sections_, [](const Section& s) -> const QString& { return s.name; });
  return sections_.back();
}

ProjectIniDoc::Entry& ProjectIniDoc::AddEntry(Section& s, const QString& key, const QString& value, bool* added) {
  const auto keyOf = [](const Entry& e) -> const QString& { return e.key; };
  const std::ptrdiff_t i = s.index.Find(s.entries, key, keyOf);
  *added = i < 0;
  if (!*added) return s.entries[static_cast<size_t>(i)];
  s.entries.push_back(Entry{key, value});
  s.index.Appended(s.entries, keyOf);
  return s.entries.back();
}

QString ProjectIniDoc::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  const Entry* e = FindEntry(section, key);
  return e ? e->value : defaultValue;
}

int32_t ProjectIniDoc::ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const {
  const Entry* e = FindEntry(section, key);
  int32_t v = 0;
  if (!e || !ParseInt32(e->value, &v)) return defaultValue;
  return v;
}

void ProjectIniDoc::WriteString(const QString& section, const QString& key, const QString& value) {
  const int at = FindSection(section);
  Section& s = at >= 0 ? sections_[static_cast<size_t>(at)] : AddSection(section);
  bool added = false;
  Entry& e = AddEntry(s, key, value, &added);
  if (!added) e.value = value;
}

void ProjectIniDoc::WriteInteger(const QString& section, const QString& key, int32_t value) {
  WriteString(section, key, QString::number(value));
}

}  // namespace orv
