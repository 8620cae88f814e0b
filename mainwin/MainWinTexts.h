#pragma once
// Composing window texts from language words.
#include <QString>

namespace orv {

// A text from its pattern: {Section/Key} is the language file's word,
// J(a, b) joins a and b in the language's verb-object order, anything else
// is literal ("J({Base/Open}, {Orve1/Project}) (&O) ...").
QString ComposeLangText(const QString& pattern);

// A menu caption without its accelerator part: from " (&" to the last ")"
// ("Open Project (&O) ..." -> "Open Project ...").
QString StripMenuAccel(const QString& caption);

}  // namespace orv
