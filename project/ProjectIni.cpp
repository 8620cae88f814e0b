#include "project/ProjectIni.h"

namespace orv {

namespace {

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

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
  const QString text = QString::fromUtf8(data);
  Section* current = nullptr;
  qsizetype pos = 0;
  while (pos <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
    if (end < 0) end = text.size();
    QString line = text.mid(pos, end - pos);
    pos = end + 1;
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))) continue;
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      const QString name = trimmed.mid(1, trimmed.size() - 2).trimmed();
      const int at = doc.FindSection(name);
      if (at >= 0) {
        current = &doc.sections_[static_cast<size_t>(at)];
      } else {
        doc.sections_.push_back(Section{name, {}});
        current = &doc.sections_.back();
      }
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (!current || eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    if (key.isEmpty()) continue;
    bool seen = false;
    for (const Entry& e : current->entries) seen = seen || SameName(e.key, key);
    if (!seen) current->entries.push_back(Entry{key, line.mid(eq + 1)});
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
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

std::vector<QString> ProjectIniDoc::SectionNames() const {
  std::vector<QString> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

int ProjectIniDoc::FindSection(const QString& name) const {
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (SameName(sections_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

const ProjectIniDoc::Entry* ProjectIniDoc::FindEntry(const QString& section, const QString& key) const {
  const int at = FindSection(section);
  if (at < 0) return nullptr;
  for (const Entry& e : sections_[static_cast<size_t>(at)].entries) {
    if (SameName(e.key, key)) return &e;
  }
  return nullptr;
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
  int at = FindSection(section);
  if (at < 0) {
    sections_.push_back(Section{section, {}});
    at = static_cast<int>(sections_.size()) - 1;
  }
  Section& s = sections_[static_cast<size_t>(at)];
  for (Entry& e : s.entries) {
    if (SameName(e.key, key)) {
      e.value = value;
      return;
    }
  }
  s.entries.push_back(Entry{key, value});
}

void ProjectIniDoc::WriteInteger(const QString& section, const QString& key, int32_t value) {
  WriteString(section, key, QString::number(value));
}

}  // namespace orv
