#include "foundation/ProfileIni.h"

#include <QFile>

#include "platform/SafeFile.h"
#include <QStringDecoder>
#include <QStringList>

namespace orv {
namespace {

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString TrimSpaces(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text.at(begin))) ++begin;
  while (end > begin && IsBlank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin).toString();
}

QString Fold(const QString& name) { return TrimSpaces(name).toCaseFolded(); }

QString Decode(const QByteArray& bytes) {
  const auto b = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
    QStringDecoder decode(QStringDecoder::Utf16LE);
    return decode(bytes.mid(2));
  }
  if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) {
    QStringDecoder decode(QStringDecoder::Utf16BE);
    return decode(bytes.mid(2));
  }
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return QString::fromUtf8(bytes.mid(3));
  return QString::fromUtf8(bytes);
}

QString Unquote(QString value) {
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first) {
      value = value.mid(1, value.size() - 2);
    }
  }
  return value;
}

// Profiles are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 16 << 20;

}  // namespace

std::shared_ptr<const ProfileIniFile> ProfileIniFile::Load(const QString& path, RepeatedSection repeated) {
  // Only a regular file is read: a FIFO in its place would block the window.
  QByteArray bytes;
  if (!ReadRegularFile(path, kMaxFileBytes, &bytes)) bytes.clear();
  return FromBytes(path, bytes, repeated);
}

std::shared_ptr<const ProfileIniFile> ProfileIniFile::FromBytes(const QString& path, const QByteArray& bytes,
                                                                RepeatedSection repeated) {
  std::shared_ptr<ProfileIniFile> ini(new ProfileIniFile());
  ini->path_ = path;
  QString text = Decode(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

  Keys* current = nullptr;  // null: before the first section, or inside a repeated one
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = TrimSpaces(raw);
    if (line.isEmpty() || line.front() == QLatin1Char(';')) continue;
    if (line.front() == QLatin1Char('[')) {
      const qsizetype close = line.indexOf(QLatin1Char(']'));
      const QString name = Fold(line.mid(1, close < 0 ? -1 : close - 1));
      // A repeated section name: either its keys join the first one (a key
      // already there keeps its first value), or the first one answers every
      // lookup and the repeat is skipped.
      const bool again = ini->sections_.contains(name);
      current = again && repeated == RepeatedSection::FirstOnly ? nullptr : &ini->sections_[name];
      continue;
    }
    if (!current) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const QString key = Fold(eq < 0 ? line : line.left(eq));
    if (key.isEmpty()) continue;
    QString value = eq < 0 ? QString() : Unquote(TrimSpaces(QStringView(line).mid(eq + 1)));
    if (value.size() > kMaxValueChars) value.truncate(kMaxValueChars);
    if (!current->contains(key)) current->insert(key, value);
  }
  return ini;
}

const QString* ProfileIniFile::Find(const QString& section, const QString& key) const {
  const auto s = sections_.constFind(Fold(section));
  if (s == sections_.constEnd()) return nullptr;
  const auto k = s->constFind(Fold(key));
  return k == s->constEnd() ? nullptr : &k.value();
}

QString ProfileIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  const QString* value = Find(section, key);
  return value ? *value : defaultValue;
}

bool ProfileIniFile::HasKey(const QString& section, const QString& key) const { return Find(section, key) != nullptr; }

}  // namespace orv
