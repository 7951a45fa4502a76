#!/usr/bin/env bash
# Runs demo.sh and bootstrap.sh against stand-ins for dpkg-query, apt-get, sudo, npm, cmake and the
# application, which write down how they were called: a start with everything installed and built must
# neither install nor configure, and what is missing must be installed, and only that.
#   start-scripts-test.sh <source folder>
set -euo pipefail
source_root=$(cd "${1:?usage: start-scripts-test.sh <source folder>}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvorn-start-scripts.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# Lines of the call log that start with the given words.
calls() {
  grep -E "^$1( |$)" "$log" || true
}

expect_calls() {
  local actual
  actual=$(calls "$1")
  [ "$actual" = "$2" ] || fail "expected $1 calls:
${2:-<none>}
got:
${actual:-<none>}"
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1; output:
$(cat "$scratch/$case_name/output")"
}

# A fresh world for one case: stand-in commands first on PATH, an empty call log, and a dpkg that knows
# every package as installed unless the case says otherwise.
new_case() {
  case_name=$1
  world="$scratch/$case_name"
  fake="$world/bin"
  log="$world/calls.log"
  status_list="$world/dpkg-status"
  build="$world/build"
  mkdir -p "$fake" "$build"
  : >"$log"
  (
    # shellcheck source=scripts/packages.sh
    . "$source_root/scripts/packages.sh"
    for package in "${halvorn_packages[@]}"; do echo "$package install ok installed"; done
  ) >"$status_list"

  cat >"$fake/dpkg-query" <<FAKE
#!/usr/bin/env bash
# Answers -W -f='\${Package} \${Status}\n' from the case's status list, as dpkg does: unknown names
# go to standard error and make the status 1.
echo "dpkg-query \$*" >>"$log"
declare -A known=()
while read -r name rest; do known[\$name]="\$name \$rest"; done <"$status_list"
status=0
for name in "\$@"; do
  case \$name in -*) continue ;; esac
  if [ -n "\${known[\$name]:-}" ]; then
    echo "\${known[\$name]}"
  else
    echo "dpkg-query: no packages found matching \$name" >&2
    status=1
  fi
done
exit \$status
FAKE
  local command
  for command in apt-get npm node cmake; do
    printf '#!/usr/bin/env bash\necho "%s $*" >>"%s"\n' "$command" "$log" >"$fake/$command"
  done
  printf '#!/usr/bin/env bash\n"$@"\n' >"$fake/sudo"
  mkdir -p "$build/Halvorn.app/Contents/MacOS"
  # shellcheck disable=SC2016 # expanded when the stand-in runs
  printf '#!/usr/bin/env bash\necho "app $* platform=${QT_QPA_PLATFORM:-}" >>"%s"\n' "$log" \
    >"$build/Halvorn.app/Contents/MacOS/Halvorn"
  chmod +x "$fake"/* "$build/Halvorn.app/Contents/MacOS/Halvorn"
}

# Marks the case's build folder as configured before.
configured() {
  : >"$build/build.ninja"
}

# Runs a script of the source folder (or of another copy) in the case's world.
run() {
  local script=$1
  shift
  status=0
  env PATH="$fake:$PATH" HALVORN_BUILD_DIR="$build" HALVORN_BUILD_JOBS=3 "$@" bash "$script" --extra \
    >"$world/output" 2>&1 || status=$?
}

# The scripts run from a copy beside a test server folder of its own whose installed lock is stale, so
# that the source folder's server is left alone and any run of the server's install shows.
copy="$scratch/copy"
server="$copy/testing/couch-server"
mkdir -p "$copy/scripts" "$server/node_modules"
cp "$source_root/scripts/demo.sh" "$source_root/scripts/bootstrap.sh" "$source_root/scripts/packages.sh" "$copy/scripts/"
echo '{"lockfileVersion": 3}' >"$server/package-lock.json"
echo '{"lockfileVersion": 3, "installed": "before"}' >"$server/node_modules/.installed-lock"
demo="$copy/scripts/demo.sh"
# The configuring call the demo makes for the current case, with extra words at its end.
configure_line() {
  echo "cmake -S $copy -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_TESTS=ON -DHALVORN_PCH=ON -DHALVORN_UNITY=ON$*"
}

new_case built-and-installed
configured
run "$demo" DISPLAY=:42 HALVORN_CMAKE_ARGS=
expect_status 0
expect_calls apt-get ""
expect_calls npm ""
expect_calls cmake "cmake --build $build --target Halvorn --parallel 3"
expect_calls app "app -HalvornDemo YES --extra platform="
[ "$(calls dpkg-query | wc -l)" -eq 1 ] || fail "dpkg was asked more than once: $(calls dpkg-query | wc -l) times"

new_case never-configured
run "$demo" DISPLAY=:42 HALVORN_CMAKE_ARGS=
expect_status 0
expect_calls cmake "$(configure_line)
cmake --build $build --target Halvorn --parallel 3"

new_case extra-configuration
configured
run "$demo" DISPLAY=:42 HALVORN_CMAKE_ARGS="-DHALVORN_SANITIZE=ON -DHALVORN_BENCH=ON"
expect_status 0
expect_calls cmake "$(configure_line " -DHALVORN_SANITIZE=ON -DHALVORN_BENCH=ON")
cmake --build $build --target Halvorn --parallel 3"

new_case some-missing
configured
# One dpkg has never heard of, one removed with its configuration kept, one held but installed.
sed -i -e '/^xdotool /d' -e 's/^cmake .*/cmake deinstall ok config-files/' -e 's/^ccache .*/ccache hold ok installed/' \
  "$status_list"
run "$demo" DISPLAY=:42 HALVORN_CMAKE_ARGS=
expect_status 0
expect_calls apt-get "apt-get update -qq
apt-get install -y -qq --no-install-recommends cmake xdotool"
expect_calls npm ""
grep -q "^demo.sh: installing cmake xdotool$" "$world/output" || fail "no line saying what is installed"

new_case no-display
configured
run "$demo" DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= HALVORN_CMAKE_ARGS= HALVORN_SNAPSHOT_DIR="$scratch/no-display/shots"
expect_status 0
expect_calls app "app -HalvornDemo YES -HalvornDemoSnapshotDir $scratch/no-display/shots --extra platform=offscreen"
[ -d "$scratch/no-display/shots" ] || fail "the snapshot folder was not made"

new_case bootstrap-all-there
cp "$server/package-lock.json" "$server/node_modules/.installed-lock"
run "$copy/scripts/bootstrap.sh"
expect_status 0
expect_calls apt-get ""
expect_calls npm ""
[ ! -s "$world/output" ] || fail "printed although nothing was to do: $(cat "$world/output")"

new_case bootstrap-server-changed
sed -i 's/^unzip .*/unzip deinstall ok config-files/' "$status_list"
echo '{"lockfileVersion": 3, "changed": true}' >"$server/package-lock.json"
run "$copy/scripts/bootstrap.sh"
expect_status 0
expect_calls apt-get "apt-get update -qq
apt-get install -y -qq --no-install-recommends unzip"
expect_calls npm "npm ci --ignore-scripts --no-audit --no-fund --loglevel=error"
cmp -s "$server/package-lock.json" "$server/node_modules/.installed-lock" ||
  fail "the installed lock was not recorded"

case_name=shellcheck
shellcheck -x -P "$source_root" "$source_root/scripts/demo.sh" "$source_root/scripts/bootstrap.sh" \
  "$source_root/scripts/packages.sh" "$source_root/scripts/tests/start-scripts-test.sh" || fail "shellcheck found faults"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "start scripts: all cases passed"
