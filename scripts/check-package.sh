#!/usr/bin/env bash
# Builds the Debian package from the Release tree (build/release, already
# built), checks it with lintian and desktop-file-validate, installs it with
# dpkg and checks the installed files alone: the tool's version, the plug-ins
# found and run by real hosts from /usr/lib, the application's start, menu
# entry and icon, the manual pages. Then removes the package and checks that
# nothing of it is left. Installing needs root (or sudo without a password);
# without it, or when a velorin package is installed already, that part is
# skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
lv2_uri="https://velorin.audio/plugins/velorin"

fail() { echo "check-package: $*" >&2; exit 1; }

rm -f "$build"/package/velorin_*.deb
(cd "$build" && cpack -G DEB >package.log 2>&1) || { cat "$build/package.log"; fail "cpack failed"; }
deb=$(ls "$build"/package/velorin_*.deb)
version=$(dpkg-deb -f "$deb" Version)
echo "-- $deb"

# The version the programs report, in the package's name and control file.
built_version=$("$build/velorin" --version)
[ "$built_version" = "velorin $version" ] || fail "package version $version, but the tool says '$built_version'"

echo "-- lintian"
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)

content=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$content" "$home"' EXIT
dpkg-deb -x "$deb" "$content"
desktop-file-validate "$content/usr/share/applications/velorin-standalone.desktop"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then sudo="sudo -n"; else
        echo "-- not root and no password-less sudo: the install checks are skipped"; exit 0
    fi
fi
if dpkg-query -W -f='${Status}' velorin 2>/dev/null | grep -q 'install ok installed'; then
    echo "-- a velorin package is installed on this machine already: the install checks are skipped"; exit 0
fi

# The package's paths that exist before (folders it shares with others).
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$')
existing=$(for f in $files; do [ -e "$f" ] && echo "$f"; done || true)

echo "-- dpkg -i"
# Removed again however this script ends, also after a failed install.
removed=false
remove() { $removed || { $sudo dpkg --purge velorin >/dev/null; removed=true; }; }
trap 'remove; rm -rf "$content" "$home"' EXIT
# Minimal images often keep dpkg from unpacking manual pages and documents;
# this package's own are unpacked regardless, since they are checked here.
$sudo dpkg --path-include='/usr/share/man/man1/velorin*' --path-include='/usr/share/doc/velorin/*' -i "$deb" >/dev/null

# From here on only installed files are used, with a clean environment and a
# home of its own (no plug-ins of the user's, no settings).
installed() { env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$@"; }

echo "-- installed: velorin --version"
[ "$(installed velorin --version)" = "velorin $version" ] || fail "installed velorin does not report $version"

echo "-- installed: lv2ls"
installed lv2ls | grep -Fxq "$lv2_uri" || fail "lv2ls does not list $lv2_uri"

echo "-- installed: no test behaviour in the plug-ins and programs"
# The host tests' build trains by itself when VELORIN_TEST_TRAIN_ON_LOAD is
# set; what is installed must not know that variable.
for binary in /usr/lib/vst3/Velorin.vst3/Contents/*/Velorin.so /usr/lib/lv2/Velorin.lv2/*.so /usr/bin/velorin /usr/bin/velorin-standalone; do
    [ -f "$binary" ] || fail "$binary is not installed"
    ! grep -aq VELORIN_TEST "$binary" || fail "$binary holds test behaviour (VELORIN_TEST...)"
done

echo "-- installed: the LV2 host test on /usr/lib/lv2/Velorin.lv2"
installed VELORIN_LV2_BUNDLE=/usr/lib/lv2/Velorin.lv2 "$build/tests/hosts/velorin_lv2_host_tests" --gtest_brief=1

echo "-- installed: the VST3 host test on /usr/lib/vst3/Velorin.vst3"
installed VELORIN_VST3_BUNDLE=/usr/lib/vst3/Velorin.vst3 xvfb-run -a "$build/tests/hosts/velorin_vst3_host_tests" --gtest_brief=1

echo "-- installed: the application, its menu entry and icon"
desktop=/usr/share/applications/velorin-standalone.desktop
desktop-file-validate "$desktop"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
app=$(installed sh -c "command -v $exec_name") || fail "the menu entry's command $exec_name is not on the PATH"
icon=/usr/share/icons/hicolor/256x256/apps/$icon_name.png
[ "$(identify -format '%m %wx%h' "$icon")" = "PNG 256x256" ] || fail "no 256x256 PNG icon at $icon"
installed tests/app/check_standalone.sh "$(command -v xvfb-run)" "$app"

echo "-- installed: man velorin, man velorin-standalone"
for page in velorin velorin-standalone; do
    text=$(installed MANWIDTH=80 man --warnings "$page" 2>"$home/man-warnings")
    [ ! -s "$home/man-warnings" ] || fail "man $page warns: $(cat "$home/man-warnings")"
    grep -q "^NAME" <<<"$text" && grep -q "^ *$page - " <<<"$text" || fail "man $page did not render"
done
[ -s /usr/share/doc/velorin/copyright ] && [ -s /usr/share/doc/velorin/changelog.gz ] || fail "no copyright or changelog"

echo "-- dpkg --purge"
remove
left=""
for f in $files; do
    [ -e "$f" ] || continue
    grep -Fxq "$f" <<<"$existing" && continue
    left+=" $f"
done
[ -z "$left" ] || fail "left behind after removal:$left"
echo "-- the package installs, works from its installed files and leaves nothing behind"
