#!/bin/sh
# Hands an update over from the old process to the new version, and puts the old version back when the
# new one does not confirm itself in time. Started by the application in a session of its own.
#   $1 pid of the old process    $2 installed bundle    $3 previous bundle    $4 marker    $5 reopen (1)

pid=$1
installed=$2
previous=$3
marker=$4
reopen=$5

exit_wait=${HALVORN_EXIT_WAIT:-30}
marker_wait=${HALVORN_MARKER_WAIT:-90}

# The name of the bundle's executable as its Info.plist (XML) gives it under CFBundleExecutable;
# nothing when it gives none, or one that is not a plain file name.
executable_name() {
    name=$(tr '\n' ' ' <"$1/Contents/Info.plist" 2>/dev/null |
        sed -n 's|.*<key>CFBundleExecutable</key>[[:space:]]*<string>\([^<]*\)</string>.*|\1|p')
    case $name in
    '' | . | .. | */* | *'&'*) return 0 ;;
    esac
    printf '%s' "$name"
}

# The default opener: starts the bundle's executable with the words after "--args", detached in a
# session of its own, as the desktop's launcher would. Called as: -n <bundle> --args <arguments...>
start_bundle() {
    shift
    bundle=$1
    shift
    if [ "${1-}" = "--args" ]; then
        shift
    fi
    executable=$(executable_name "$bundle")
    if [ -z "$executable" ]; then
        return 1
    fi
    setsid -f "$bundle/Contents/MacOS/$executable" "$@" </dev/null >/dev/null 2>&1
}

open_bundle() {
    if [ -n "${HALVORN_OPEN-}" ]; then
        "$HALVORN_OPEN" "$@"
    else
        start_bundle "$@"
    fi
}

# The executable of a bundle as /proc/<pid>/exe names it: links resolved.
executable_of() {
    executable=$(executable_name "$1")
    if [ -n "$executable" ]; then
        (cd "$1/Contents/MacOS" 2>/dev/null && printf '%s/%s' "$(pwd -P)" "$executable")
    fi
}

# Whether process $1 runs one of the executables that follow. Processes are known by what they run,
# never by their name or command line.
runs_one_of() {
    target=$1
    shift
    running=$(readlink "/proc/$target/exe" 2>/dev/null) || return 1
    for wanted in "$@"; do
        if [ -n "$wanted" ] && [ "$running" = "$wanted" ]; then
            return 0
        fi
    done
    return 1
}

# Whether process $1 still runs: one that has ended but was not yet collected by its parent is not.
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    state=$(sed -n 's/^.*) \([A-Z]\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
    [ "$state" != "Z" ]
}

# TERM, up to 5 seconds to end, then KILL: for the old process, which may still be saving its work.
end_process() {
    kill -TERM "$1" 2>/dev/null || return 0
    tries=0
    while [ "$tries" -lt 50 ] && alive "$1"; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -KILL "$1" 2>/dev/null
    return 0
}

installed_executable=$(executable_of "$installed")
previous_executable=$(executable_of "$previous")

# The old process still runs the code it started with, which the swap moved to the previous bundle.
count=0
while alive "$pid"; do
    if [ "$count" -ge "$exit_wait" ]; then
        if runs_one_of "$pid" "$installed_executable" "$previous_executable"; then
            end_process "$pid"
        fi
        sleep 1
        break
    fi
    sleep 1
    count=$((count + 1))
done

if [ "$reopen" = "1" ]; then
    open_bundle -n "$installed" --args --after-update --reopen-window
else
    open_bundle -n "$installed" --args --after-update
fi

count=0
while [ "$count" -lt "$marker_wait" ]; do
    if [ -e "$marker" ]; then
        exit 0
    fi
    sleep 1
    count=$((count + 1))
done
if [ -e "$marker" ]; then
    exit 0
fi

# No confirmation: kill every copy of the installed version, and nothing else. Killed, not asked to
# quit: an orderly quit would confirm the version after it has been judged a failure. One find over
# every process's executable, not a readlink per process: on a busy machine those took seconds.
if [ -n "$installed_executable" ]; then
    find -L /proc/[0-9]*/exe -maxdepth 0 -samefile "$installed_executable" 2>/dev/null |
        while read -r entry; do
            candidate=${entry#/proc/}
            kill -KILL "${candidate%/exe}" 2>/dev/null
        done
fi

sleep 1
open_bundle -n "$previous" --args --rollback "$installed"
exit 0
