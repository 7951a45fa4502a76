#pragma once

#include <QString>
#include <QStringView>

#include <array>

// Halvorn's texts were first written for another desktop and name its parts: the computer, its system,
// its settings app, its file manager, its cloud and its phone. Here each of those words is said with the
// word for what stands in for it on this desktop. This table is the one place that knows both: every
// text that would name one of them takes our word from here, and a test reads every literal of the
// sources for the original words, so none slips back in. The names of the programs whose files Halvorn
// reads (Messages, Apple Mail) are no such words: they stay.
namespace Halvorn::PlatformWords {

struct Replacement {
    QStringView original;
    QStringView ours;
};

// The place where Full Disk Access is turned on, as a caption and as a path in a sentence: here the
// guide that says which files Halvorn reads.
inline constexpr Replacement fullDiskAccessPane{u"System Settings \u203A Privacy & Security \u203A Full Disk Access",
                                                u"Halvorn's guide \u203A Reading Messages and Mail"};
inline constexpr Replacement fullDiskAccessPath{u"System Settings \u2192 Privacy & Security \u2192 Full Disk Access",
                                                u"Halvorn's guide \u2192 Reading Messages and Mail"};
inline constexpr Replacement calendarsPath{u"System Settings \u2192 Privacy & Security \u2192 Calendars",
                                           u"Halvorn's guide \u2192 Reading Calendars"};
// Every button that opened a settings pane opens one of Halvorn's own guides.
inline constexpr Replacement settingsApp{u"System Settings", u"Halvorn's guide"};
// The contacts and calendar "prompts" are Halvorn's own look at their folders.
inline constexpr Replacement permissionPrompt{u"macOS asks once for each", u"Halvorn asks once for each"};
inline constexpr Replacement operatingSystem{u"macOS", u"your system"};
inline constexpr Replacement cloudSignIn{u"Sign in to iCloud", u"Sign in to your sync server"};
inline constexpr Replacement cloud{u"iCloud", u"cloud database"};
inline constexpr Replacement phone{u"iPhone", u"phone"};
inline constexpr Replacement computer{u"Mac", u"computer"};
inline constexpr Replacement statusArea{u"menu bar", u"tray"};
inline constexpr Replacement fileManager{u"Finder", u"Files"};

// Longer phrases come before the words they hold: a text takes the first that fits at each place.
inline constexpr std::array table{fullDiskAccessPane, fullDiskAccessPath, calendarsPath, settingsApp,
                                  permissionPrompt,   operatingSystem,    cloudSignIn,   cloud,
                                  phone,              computer,           statusArea,    fileManager};

// Our word for a text; `sentenceStart` gives it a capital for the start of a sentence.
QString ours(const Replacement& replacement, bool sentenceStart = false);

// A text as first written, with every original word of the table (a whole word, not part of a longer
// one) said with ours; one that starts the text or a sentence starts with a capital.
QString replaced(QStringView text);

} // namespace Halvorn::PlatformWords
