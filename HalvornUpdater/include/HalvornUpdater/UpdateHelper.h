#pragma once

#include <QMap>
#include <QString>

#include <sys/types.h>

namespace Halvorn {

// The relaunch script and how it is started. The script waits for the old process to end, starts the
// installed bundle with "--after-update", waits for the marker file and, when it does not appear,
// ends the installed executable's processes and starts the previous bundle with "--rollback".
namespace UpdateHelper {

struct Arguments {
    qint32 pid = 0;
    QString installedApp;
    QString rollbackApp;
    QString marker;
    bool reopen = false;

    friend bool operator==(const Arguments&, const Arguments&) = default;
};

struct LaunchError {
    enum class Kind { write, spawn };
    Kind kind;

    friend bool operator==(const LaunchError&, const LaunchError&) = default;
};

// POSIX sh. Positional parameters: pid, installed bundle, previous bundle, marker, reopen flag ("1").
// HALVORN_OPEN (the opener, called as: opener -n <bundle> --args <arguments...>), HALVORN_EXIT_WAIT
// (30) and HALVORN_MARKER_WAIT (90) replace the defaults when set and not empty.
extern const char* const script;

// Writes the script as <versionFolder>/update-helper.sh (mode 0700) and starts it with /bin/sh in a
// session of its own, /dev/null on descriptors 0-2 and no other descriptor, and an environment of only
// the overrides, with a default PATH when they set none. Returns its pid at once; throws LaunchError.
pid_t launch(const Arguments& arguments, const QString& versionFolder, const QMap<QString, QString>& overrides);

} // namespace UpdateHelper

} // namespace Halvorn
