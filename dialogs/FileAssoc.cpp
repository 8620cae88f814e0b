/*
 * Makes this program the default opener for media extensions on an XDG desktop and can give the
 * defaults back. An extension maps to MIME types, a type to a desktop id through the mimeapps.list
 * files, and the id to the program in its Exec line; the owner queries follow this chain and
 * return an empty string where it breaks. SetAssocGroup makes sure of the desktop entry, saves the
 * present owners in the settings store and writes the new defaults, in that order.
 * RestoreAssocGroup reads the saved owners back. Only the fixed tables are kept in memory, so
 * queries read the files anew.
 */
#include "dialogs/FileAssoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include "dialogs/OrveOpts.h"
#include "foundation/Paths.h"
#include "platform/FileSystems.h"
#include "platform/SafeFile.h"
#include "platform/SettingsStore.h"

namespace orv {

namespace {

// Rows of one group must stand together, since AssocGroups starts a new group whenever the name
// differs from the last one. The order here is also the order in which groups and extensions are
// listed.
const AssocExtension kRows[] = {
    {".avi", ".avi"},
    {".wmv", ".wmv"},   {".wmv", ".asf"},   {".wmv", ".wm"},     {".wmv", ".wma"},
    {".mpeg", ".mpeg"}, {".mpeg", ".mpg"},  {".mpeg", ".m1v"},   {".mpeg", ".m2v"},
    {".mpeg", ".mpe"},  {".mpeg", ".mpv"},  {".mpeg", ".vob"},   {".mpeg", ".ps"},
    {".ts", ".ts"},     {".ts", ".tp"},     {".ts", ".m2t"},     {".ts", ".m2ts"},    {".ts", ".mts"},
    {".mkv", ".mkv"},   {".mkv", ".mka"},
    {".webm", ".webm"},
    {".mp4", ".mp4"},   {".mp4", ".m4v"},   {".mp4", ".m4a"},
    {".mov", ".mov"},
    {".3gp", ".3gp"},   {".3gp", ".3g2"},
    {".ogg", ".ogg"},   {".ogg", ".ogm"},   {".ogg", ".ogv"},    {".ogg", ".spx"},    {".ogg", ".opus"},
    {".rm", ".rm"},     {".rm", ".rmvb"},   {".rm", ".ra"},      {".rm", ".ram"},
    {".flv", ".flv"},
    {".mp3", ".mp3"},   {".mp3", ".wav"},   {".mp3", ".aac"},    {".mp3", ".flac"},
    {".mp3", ".ac3"},   {".mp3", ".eac3"},  {".mp3", ".dts"},
};

// Extension -> MIME types of the shared MIME database. Left out on purpose:
// ".ts" (also Qt translation sources), ".ps" (PostScript), ".spx" (also system
// profiler documents), and ".wm", ".m1v", ".m2v", ".mpv", ".tp", ".eac3",
// which have no type of their own.
struct MimeRow {
  const char* ext;
  // GetUserChoiceProgId asks about the first type only, while a takeover sets them all. For ".ogg"
  // the owner is therefore judged by audio/ogg, though video/ogg is set as well.
  const char* mimes;  // ';'-separated
};
const MimeRow kMimes[] = {
    {".avi", "video/x-msvideo"},      {".wmv", "video/x-ms-wmv"},
    {".asf", "application/vnd.ms-asf"}, {".wma", "audio/x-ms-wma"},
    {".mpeg", "video/mpeg"},          {".mpg", "video/mpeg"},
    {".mpe", "video/mpeg"},           {".vob", "video/mpeg"},
    {".m2t", "video/mp2t"},           {".m2ts", "video/mp2t"},
    {".mts", "video/mp2t"},           {".mkv", "video/x-matroska"},
    {".mka", "audio/x-matroska"},     {".webm", "video/webm"},
    {".mp4", "video/mp4"},            {".m4v", "video/mp4"},
    {".m4a", "audio/mp4"},            {".mov", "video/quicktime"},
    {".3gp", "video/3gpp"},           {".3g2", "video/3gpp2"},
    {".ogg", "audio/ogg;video/ogg"},  {".ogm", "video/x-ogm+ogg"},
    {".ogv", "video/ogg"},            {".opus", "audio/x-opus+ogg"},
    {".rm", "application/vnd.rn-realmedia"}, {".rmvb", "application/vnd.rn-realmedia"},
    {".ra", "audio/vnd.rn-realaudio"}, {".ram", "application/ram"},
    {".flv", "video/x-flv"},          {".mp3", "audio/mpeg"},
    {".wav", "audio/x-wav"},          {".aac", "audio/aac"},
    {".flac", "audio/flac"},          {".ac3", "audio/ac3"},
    {".dts", "audio/vnd.dts"},
};

constexpr const char* kDefaultGroup = "Default Applications";

// Takes "mp4" and ".mp4" alike, so both lead to the same table row and the same backup key.
QString WithDot(const QString& ext) {
  const QString t = ext.trimmed();
  return t.contains(QLatin1Char('.')) ? t : QLatin1Char('.') + t;
}

// A variable that is set but empty counts as unset, as the XDG base directory rules ask.
QString EnvOr(const char* name, const QString& fallback) {
  const QString v = qEnvironmentVariable(name);
  return v.isEmpty() ? fallback : v;
}

QString ConfigHome() { return EnvOr("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config")); }
QString DataHome() { return EnvOr("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")); }
QStringList DataDirs() {
  return EnvOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}
QStringList ConfigDirs() {
  return EnvOr("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// A desktop-file id names a file in an applications folder, nothing else.
bool IsSafeDesktopId(const QString& id) {
  // The id is later joined to a folder path, and a separator in it would lead out of that folder.
  // "../x.desktop" is refused for its leading dot and would also be refused for the slash.
  if (!id.endsWith(QLatin1String(".desktop")) || id.startsWith(QLatin1Char('.'))) return false;
  for (QChar c : id)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20) return false;
  return true;
}

// The key-files we read are small; a FIFO or device in their place is never
// opened (it could block the association queries for ever).
constexpr qint64 kMaxKeyFileBytes = 4 << 20;

QStringList ReadLines(const QString& path) {
  QByteArray bytes;
  if (!ReadRegularFile(path, kMaxKeyFileBytes, &bytes)) return {};
  QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  // A final line break leaves an empty last piece: "a\nb\n" splits into "a", "b" and "". Dropping
  // it matters to SetDefaultApps, which adds a final break of its own and would otherwise lengthen
  // the file at each save.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& l : lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  return lines;
}

bool IsGroupHeader(const QString& line, QString* name) {
  const QString t = line.trimmed();
  if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']'))) return false;
  *name = t.mid(1, t.size() - 2);
  return true;
}

// Values of one group of a key-file (desktop file or mimeapps.list).
QString KeyFileValue(const QStringList& lines, const QString& group, const QString& key) {
  // The first match wins, and the line is cut at its first equals sign, so "Exec=app --x=1" yields
  // "app --x=1". A translated key such as "Name[de]" is not equal to "Name" and is passed over.
  QString current;
  for (const QString& line : lines) {
    QString name;
    if (IsGroupHeader(line, &name)) {
      current = name;
      continue;
    }
    if (current != group) continue;
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0 || line.startsWith(QLatin1Char('#'))) continue;
    if (line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
  }
  return {};
}

// Undoes the key-file string escapes (\s \n \t \r \\).
QString UnescapeValue(const QString& v) {
  QString out;
  // Each escape is consumed as a pair from left to right, so an escaped backslash followed by an s
  // stays a backslash and an s and does not turn into a space. A lone backslash at the end is
  // kept.
  for (int i = 0; i < v.size(); ++i) {
    if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
      const QChar n = v[++i];
      if (n == QLatin1Char('s')) out += QLatin1Char(' ');
      else if (n == QLatin1Char('n')) out += QLatin1Char('\n');
      else if (n == QLatin1Char('t')) out += QLatin1Char('\t');
      else if (n == QLatin1Char('r')) out += QLatin1Char('\r');
      else out += n;
    } else {
      out += v[i];
    }
  }
  return out;
}

QStringList MimeAppsLists() {
  // The order is the precedence. The first file is the one SetDefaultApps writes, so a choice made
  // there wins over the lists that follow.
  QStringList files{ConfigHome() + QStringLiteral("/mimeapps.list")};
  for (const QString& d : ConfigDirs()) files << d + QStringLiteral("/mimeapps.list");
  files << DataHome() + QStringLiteral("/applications/mimeapps.list");
  for (const QString& d : DataDirs()) files << d + QStringLiteral("/applications/mimeapps.list");
  return files;
}

QString DefaultAppFor(const QString& mime) {
  for (const QString& file : MimeAppsLists()) {
    const QStringList lines = ReadLines(file);
    const QString value = KeyFileValue(lines, QString::fromLatin1(kDefaultGroup), mime);
    // The first id that is not blank, in the earliest file that has one, is the answer. Whether
    // its desktop file exists shows only later, in FindDesktopFile.
    for (const QString& id : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString t = id.trimmed();
      if (!t.isEmpty()) return t;
    }
  }
  return {};
}

// A link in the file's place is replaced by the new file, never followed: the
// file it points to may belong to anything else.
bool WriteTextFile(const QString& path, const QString& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  return ReplaceFileContents(path, text.toUtf8(), nullptr, LinkAtPath::Replace);
}

// Sets (or, for an empty id, removes) the default application of the given
// MIME types in the user's mimeapps.list, keeping every other line.
bool SetDefaultApps(const QStringList& mimes, const QString& id) {
  const QString path = MimeAppsListPath();
  QStringList lines = ReadLines(path);
  const QString group = QString::fromLatin1(kDefaultGroup);
  for (const QString& mime : mimes) {
    // Searched afresh for each type, because an insert or a removal shifts the line numbers.
    // endOfGroup stays -1 when the group runs to the end of the file.
    int groupLine = -1, endOfGroup = -1, keyLine = -1;
    QString current;
    for (int i = 0; i < lines.size(); ++i) {
      QString name;
      if (IsGroupHeader(lines[i], &name)) {
        if (current == group && endOfGroup < 0) endOfGroup = i;
        current = name;
        if (name == group && groupLine < 0) groupLine = i;
        continue;
      }
      if (current != group || keyLine >= 0) continue;
      const int eq = lines[i].indexOf(QLatin1Char('='));
      if (eq > 0 && lines[i].left(eq).trimmed() == mime) keyLine = i;
    }
    const QString entry = mime + QLatin1Char('=') + id + QLatin1Char(';');
    if (keyLine >= 0) {
      if (id.isEmpty()) lines.removeAt(keyLine);
      else lines[keyLine] = entry;
    } else if (!id.isEmpty()) {
      if (groupLine < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
        lines << QLatin1Char('[') + group + QLatin1Char(']') << entry;
      } else {
        // Take the group header at index 0, an entry at 1, a blank line at 2 and the next header
        // at 3. endOfGroup is 3, stepping back over the blank makes it 2, and the new entry joins
        // its group with the blank still ahead of the next header. The bound groupLine + 1 keeps
        // the entry below its own header.
        int at = endOfGroup < 0 ? lines.size() : endOfGroup;
        while (at > groupLine + 1 && lines[at - 1].trimmed().isEmpty()) --at;  // before the blank line
        lines.insert(at, entry);
      }
    }
  }
  return WriteTextFile(path, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

QString BackupKeyPath(const QString& ext) {
  return QString::fromLatin1(kOrveOptionsKey) + QStringLiteral("\\Association\\") + WithDot(ext);
}

// Quotes a program path for an Exec= line: inside the double quotes '"', '`',
// '$' and '\\' take a backslash; a literal '%' is written "%%" so that it is
// no field code; then the whole is escaped as a key-file string value
// ('\\' doubled, line breaks and tabs as \\n \\r \\t), so that no raw line
// break can end the line early.
QString ExecQuoted(const QString& program) {
  // The path /opt/a$b becomes "/opt/a\$b" in the first pass and "/opt/a\\$b" in the second.
  // Reading undoes this in reverse, UnescapeValue first and ExecProgramToken after it, so the two
  // passes must keep their order.
  QString q = QStringLiteral("\"");
  for (QChar c : program) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      q += QLatin1Char('\\');
    q += c;
    if (c == QLatin1Char('%')) q += c;
  }
  q += QLatin1Char('"');
  QString out;
  for (QChar c : q) {
    if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
    else if (c == QLatin1Char('\n')) out += QLatin1String("\\n");
    else if (c == QLatin1Char('\r')) out += QLatin1String("\\r");
    else if (c == QLatin1Char('\t')) out += QLatin1String("\\t");
    else out += c;
  }
  return out;
}

QStringList AllMimeTypes() {
  // Keeps the table's order and drops repeats. The order must not vary between runs, because
  // IsAppCapabilitiesRegistered compares the whole text of the desktop file.
  QStringList all;
  for (const MimeRow& r : kMimes)
    for (const QString& m : QString::fromLatin1(r.mimes).split(QLatin1Char(';')))
      if (!all.contains(m)) all << m;
  return all;
}

QString DesktopFileText() {
  // The three values go in through one arg call, which fills the markers in a single pass. With
  // chained calls, a "%3" inside the program path would be replaced as well. "%f" is no marker to
  // QString and stays as the field code for the file to open.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=%1\n"
             "GenericName=Media Editor\n"
             "Exec=%2 %f\n"
             "Terminal=false\n"
             "Categories=AudioVideo;Video;AudioVideoEditing;\n"
             "MimeType=%3;\n")
      .arg(QString::fromLatin1(kAssocAppName), ExecQuoted(AssocProgramFile()), AllMimeTypes().join(QLatin1Char(';')));
}

}  // namespace

const std::vector<QString>& AssocGroups() {
  static const std::vector<QString> groups = [] {
    std::vector<QString> g;
    for (const AssocExtension& r : kRows)
      if (g.empty() || g.back() != QLatin1String(r.group)) g.push_back(QString::fromLatin1(r.group));
    return g;
  }();
  return groups;
}

const std::vector<AssocExtension>& AssocExtensions() {
  static const std::vector<AssocExtension> rows(std::begin(kRows), std::end(kRows));
  return rows;
}

QStringList AssocGroupExtensions(const QString& group) {
  QStringList out;
  for (const AssocExtension& r : kRows)
    if (group == QLatin1String(r.group)) out << QString::fromLatin1(r.ext);
  return out;
}

QStringList AssocMimeTypes(const QString& ext) {
  // The match is exact, so extensions are expected in lower case. An empty result takes the
  // extension out of association altogether: it is neither set nor counted as owned.
  const QString e = WithDot(ext);
  for (const MimeRow& r : kMimes)
    if (e == QLatin1String(r.ext)) return QString::fromLatin1(r.mimes).split(QLatin1Char(';'));
  return {};
}

QString AssocProgramFile() { return GetAppDir() + QStringLiteral("OrvEditor"); }
// This lies in the first folder FindDesktopFile searches, so an entry written here comes before a
// system-wide one with the same id.
QString AssocDesktopFilePath() {
  return DataHome() + QStringLiteral("/applications/") + QString::fromLatin1(kAssocDesktopId);
}
QString MimeAppsListPath() { return ConfigHome() + QStringLiteral("/mimeapps.list"); }

QString FindDesktopFile(const QString& desktopId) {
  if (!IsSafeDesktopId(desktopId)) return {};
  QStringList dirs{DataHome()};
  dirs << DataDirs();
  for (const QString& d : dirs) {
    const QString path = d + QStringLiteral("/applications/") + desktopId;
    if (QFileInfo(path).isFile()) return path;
  }
  return {};
}

// Takes only the program from an Exec value: "/opt/my app" in quotes followed by %f gives /opt/my
// app, and /usr/bin/player --x %U gives /usr/bin/player. Inside quotes a backslash makes the next
// character literal, so an escaped quote does not end the token. Without a closing quote the rest
// of the line is taken.
QString ExecProgramToken(const QString& execLine) {
  int i = 0;
  const int n = execLine.size();
  while (i < n && execLine[i].isSpace()) ++i;
  QString token;
  if (i < n && execLine[i] == QLatin1Char('"')) {
    for (++i; i < n && execLine[i] != QLatin1Char('"'); ++i) {
      if (execLine[i] == QLatin1Char('\\') && i + 1 < n) ++i;
      token += execLine[i];
    }
  } else {
    for (; i < n && !execLine[i].isSpace(); ++i) token += execLine[i];
  }
  // "%%" is a literal '%' in an Exec line.
  return token.replace(QLatin1String("%%"), QLatin1String("%"));
}

QString GetUserChoiceProgId(const QString& ext) {
  const QStringList mimes = AssocMimeTypes(ext);
  return mimes.isEmpty() ? QString() : DefaultAppFor(mimes.first());
}

QString GetProgIdCommandFile(const QString& progId, const QString& verb) {
  if (verb != QLatin1String("open")) return {};
  const QString desktop = FindDesktopFile(progId);
  if (desktop.isEmpty()) return {};
  const QString exec = UnescapeValue(KeyFileValue(ReadLines(desktop), QStringLiteral("Desktop Entry"), QStringLiteral("Exec")));
  QString program = ExecProgramToken(exec);
  if (program.isEmpty()) return {};
  // A bare name is looked up on the PATH. A relative path with a slash is refused, because its
  // meaning would depend on the current directory.
  if (!program.contains(QLatin1Char('/'))) program = QStandardPaths::findExecutable(program);
  else if (!QFileInfo(program).isAbsolute()) return {};
  return !program.isEmpty() && QFileInfo(program).isFile() ? program : QString();
}

QString GetExtCommandFile(const QString& ext, const QString& verb) {
  const QString progId = GetUserChoiceProgId(ext);
  return progId.isEmpty() ? QString() : GetProgIdCommandFile(progId, verb);
}

QString CleanFriendlyName(const QString& text) {
  if (text.isEmpty()) return {};
  // Strips leading marks, then cuts at each mark in turn. "!!Player__x64?" loses "!!", then the
  // "?" at 11, then everything from the "__" at 6, which leaves "Player". A name made only of such
  // marks comes out empty, and GetAppFriendlyName falls back to the program's file name.
  static const QString lead = QStringLiteral("!\"#$'.:;?@_{~");
  QString t = text;
  while (!t.isEmpty() && lead.contains(t[0])) t.remove(0, 1);
  for (const QString& mark : {QStringLiteral("?"), QStringLiteral("__"), QStringLiteral("!")}) {
    const int at = t.indexOf(mark);
    if (at >= 1) t.truncate(at);
  }
  return t;
}

QString GetAppFriendlyName(const QString& progId, const QString& programFile) {
  if (!progId.isEmpty()) {
    const QString desktop = FindDesktopFile(progId);
    if (!desktop.isEmpty()) {
      const QString name = CleanFriendlyName(
          UnescapeValue(KeyFileValue(ReadLines(desktop), QStringLiteral("Desktop Entry"), QStringLiteral("Name"))));
      if (!name.isEmpty()) return name;
    }
  }
  if (programFile.isEmpty() || !QFileInfo(programFile).isFile()) return {};
  return QFileInfo(programFile).fileName();
}

QString GetExtOwnerName(const QString& ext) {
  const QString progId = GetUserChoiceProgId(ext);
  if (progId.isEmpty()) return {};
  const QString file = GetProgIdCommandFile(progId, QStringLiteral("open"));
  return file.isEmpty() ? QString() : GetAppFriendlyName(progId, file);
}

bool IsThisProgram(const QString& programFile) {
  if (programFile.isEmpty()) return false;
  const QString ours = AssocProgramFile();
  if (IsSameFile(programFile, ours)) return true;
  return QDir::cleanPath(QFileInfo(programFile).absoluteFilePath()) == QDir::cleanPath(QFileInfo(ours).absoluteFilePath());
}

// Owned means that each extension with a MIME type opens with this program. In the group ".ts" the
// extensions ".ts" and ".tp" are skipped, and ".m2t", ".m2ts" and ".mts" decide. A group with
// nothing to count is not owned.
bool IsAssocGroupOwned(const QString& group) {
  int counted = 0;
  for (const QString& ext : AssocGroupExtensions(group)) {
    if (AssocMimeTypes(ext).isEmpty()) continue;  // never ours to own
    ++counted;
    if (!IsThisProgram(GetExtCommandFile(ext, QStringLiteral("open")))) return false;
  }
  return counted > 0;
}

// Compares the whole text, so an entry with an old program path, or the short one from
// EnsureProgramDesktopEntry, counts as not registered, and EnsureAppCapabilities then writes it
// anew.
bool IsAppCapabilitiesRegistered() {
  QByteArray bytes;
  if (!ReadRegularFile(AssocDesktopFilePath(), kMaxKeyFileBytes, &bytes)) return false;
  // A link in its place is not our file: it is replaced when registering.
  return !QFileInfo(AssocDesktopFilePath()).isSymLink() && QString::fromUtf8(bytes) == DesktopFileText();
}

bool RegisterAppCapabilities() { return WriteTextFile(AssocDesktopFilePath(), DesktopFileText()); }

// An entry found in one of the data folders is returned untouched, so the short text below does
// not replace a full registration.
QString EnsureProgramDesktopEntry() {
  const QString found = FindDesktopFile(QString::fromLatin1(kAssocDesktopId));
  if (!found.isEmpty()) return found;
  // Only what ties the running program to its entry: no MIME types (that is
  // the registration's, made on the user's request) and no menu item.
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=%1\n"
                           "Exec=%2 %f\n"
                           "Terminal=false\n"
                           "NoDisplay=true\n"
                           "StartupWMClass=OrvEditor\n")
                           .arg(QString::fromLatin1(kAssocAppName), ExecQuoted(AssocProgramFile()));
  return WriteTextFile(AssocDesktopFilePath(), text) ? AssocDesktopFilePath() : QString();
}

bool RegisterAppCapabilitiesIfAdmin() { return RegisterAppCapabilities(); }

// Returns 0 for success and 1 for failure, the reverse of a bool.
int EnsureAppCapabilities() {
  if (IsAppCapabilitiesRegistered()) return 0;
  return RegisterAppCapabilities() ? 0 : 1;
}

// Defaults belong to MIME types and not to extensions, so a choice for ".mpg" also moves ".mpeg",
// ".mpe" and ".vob", which share video/mpeg.
bool SetUserChoice(const QString& ext, const QString& progId) {
  const QStringList mimes = AssocMimeTypes(ext);
  if (mimes.isEmpty() || !IsSafeDesktopId(progId)) return false;
  return SetDefaultApps(mimes, progId);
}

void SaveAssocBackup(const QString& appName, const QString& ext, const QString& progId, const QString& progFile,
                     const QString& progName) {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, BackupKeyPath(ext), true)) return;
  key.WriteString(QStringLiteral("AppName"), appName);
  key.WriteString(QStringLiteral("ProgID"), progId);
  key.WriteString(QStringLiteral("ProgFile"), progFile);
  key.WriteString(QStringLiteral("ProgName"), progName);
}

// Records who opens each extension at present, for RestoreAssocGroup, and so must run before the
// defaults change. An extension is passed over when it has no default, or when that default leads
// to no existing program.
void SaveAssocGroupBackup(const QString& group) {
  for (const QString& ext : AssocGroupExtensions(group)) {
    const QString progId = GetUserChoiceProgId(ext);
    if (progId.isEmpty()) continue;
    const QString file = GetProgIdCommandFile(progId, QStringLiteral("open"));
    if (file.isEmpty() || IsThisProgram(file)) continue;  // ours keeps its older backup
    const QString name = GetAppFriendlyName(progId, file);
    if (!name.isEmpty()) SaveAssocBackup(QString(), ext, progId, file, name);
  }
}

namespace {
// Reading also tidies up. Once the saved program is gone its id is no use for a restore, so the
// three values that describe it are deleted and the result is empty.
QString ReadBackup(const QString& ext, const char* value) {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, BackupKeyPath(ext), false)) return {};
  QString text, file;
  key.ReadString(QString::fromLatin1(value), &text);
  key.ReadString(QStringLiteral("ProgFile"), &file);
  if (file.isEmpty() || !QFileInfo(file).isFile()) {
    key.DeleteValue(QStringLiteral("ProgID"));
    key.DeleteValue(QStringLiteral("ProgFile"));
    key.DeleteValue(QStringLiteral("ProgName"));
    return {};
  }
  return text;
}
}  // namespace

QString GetAssocBackupProgId(const QString& ext) { return ReadBackup(ext, "ProgID"); }
QString GetAssocBackupProgName(const QString& ext) { return ReadBackup(ext, "ProgName"); }

bool SetAssocGroup(const QString& group) {
  // The desktop entry has to be in place first, since the new defaults refer to it by its id.
  if (EnsureAppCapabilities() != 0) return false;
  // The earlier owners are saved before any default changes.
  SaveAssocGroupBackup(group);
  bool ok = true;
  // Gathers each type once, so that one write covers the group. The eight extensions of ".mpeg"
  // come down to the single type video/mpeg.
  QStringList mimes;
  for (const QString& ext : AssocGroupExtensions(group))
    for (const QString& m : AssocMimeTypes(ext))
      if (!mimes.contains(m)) mimes << m;
  if (mimes.isEmpty()) return false;
  ok = SetDefaultApps(mimes, QString::fromLatin1(kAssocDesktopId));
  return ok;
}

void RestoreAssocGroup(const QString& group) {
  // Tested once, ahead of the loop, because the first restored extension may already end full
  // ownership. If the user has meanwhile given one of the counted extensions to another program,
  // the whole group is left alone.
  if (!IsAssocGroupOwned(group)) return;
  for (const QString& ext : AssocGroupExtensions(group)) {
    // Without a usable backup an extension is skipped. Its default can still change through
    // another extension of the group that shares its MIME type.
    const QString progId = GetAssocBackupProgId(ext);
    if (!progId.isEmpty()) SetUserChoice(ext, progId);
  }
}

}  // namespace orv
