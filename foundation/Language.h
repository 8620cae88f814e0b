#pragma once
// The language table: every text the program shows comes from a language file
// ("Language/g<LCID as 4 hex digits><free text>.ini" in the program folder),
// with "g0409_eng.ini" (English) answering what the current file lacks.
//
// GetLangText and JoinLangWords may be called from any thread. The other
// functions run on the user-interface thread. The open files are immutable
// tables that InitLanguage replaces as a whole, so a reader on another thread
// always sees one consistent language.

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QLocale;
class QMenu;

namespace orv {

// The cleaned value of [section] key in the current language file; when that is
// empty, the English file's value ("---" when the English file lacks the key);
// the empty text while no language file is open.
QString GetLangText(const QString& section, const QString& key);
// "verb object", or "object verb" when the current file declares the
// object-verb order (WordOrder2=OV).
QString JoinLangWords(const QString& verb, const QString& object);

// (Re)opens the current and the English file for LangFilePath(), choosing a
// default by the user's locale first when the path names no file.
void InitLanguage();
// Closes both files; GetLangText then answers the empty text.
void FreeLanguage();

// Full path of the current language file (empty until chosen). The main
// window's settings load it before the first InitLanguage and store it back.
QString LangFilePath();
void SetLangFilePath(const QString& path);

// Sentence order: 11 SVO (default), 12 SOV, 13 VSO, 14 VOS, 15 OVS, 16 OSV.
int LangWordOrder1();
// Verb and object: 21 VO (default), 22 OV.
int LangWordOrder2();
// The current language is Korean (declared so, or a "g0412" file).
bool LangIsKorean();

// The folder that holds the language files: GetAppDir() + "Language/".
QString LanguageFolder();

// Sets LangFilePath from a locale identifier (only its low 16 bits count): an
// exact match, the Chinese substitutes, a match of the primary language, and
// last the English file.
void FindDefaultLanguageFile(uint32_t lcid);
// The same for the user's locale.
void FindDefaultLanguageFile();
// The user's locale as a Windows locale identifier.
uint32_t UserDefaultLcid();
// A locale as a Windows locale identifier; 0x0409 for a language without one.
uint32_t LcidForLocale(const QLocale& locale);

enum class LangMatch { Exact, Primary };
// Full path of the first language file whose name carries the identifier (four
// digits right after "g", or in primary mode the language's two digits as the
// last two of the four); empty when none does.
QString FindLanguageFileByLcid(uint32_t lcid, LangMatch mode);

// Cleans a value as read from a language file: a ";" starts a comment (only the
// text before it counts, blanks removed at both ends), and "//" becomes CR LF.
void CleanLangValue(QString& text);

// One offered language file: caption "Language : Translator -> file name".
struct LanguageMenuEntry {
  QString caption;
  QString path;
  bool current = false;
};
// Every file of the language folder whose [Information] Language is not empty,
// sorted by caption in UTF-16 code-unit order.
std::vector<LanguageMenuEntry> ListLanguageFiles();

// Fills `parent` with one checkable item per offered file, in one exclusive
// group; each item keeps the file's path in its data(). `onClick` gets the item.
void BuildLanguageMenu(QMenu* parent, const std::function<void(QAction*)>& onClick);
// Checks the item whose path is LangFilePath(); leaves the menu alone when none is.
void CheckCurrentLanguageItem(QMenu* parent);
// Makes the language file at `path` (the path a menu item keeps, never a text
// read from a file) the current LangFilePath; it opens nothing: the caller
// calls InitLanguage next. Only the file name counts: the file is always taken
// from the language folder.
void SelectLanguageFile(const QString& path);

}  // namespace orv
