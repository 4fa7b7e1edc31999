#!/usr/bin/env bash
# The program as a user gets it: `cmake --install` into a temporary prefix and the Debian
# package that CPack makes from the same rules, extracted into a temporary root. Checks that
# every file is where it belongs, runs the validators that are installed, tries the manual
# pages, the completion and the window's no-display line, and, as root with dpkg, installs
# the package and asks the installed twinsweep-cli for its version.
#   check-install.sh BUILD_DIR VERSION VERSION_LINE APP_ID
set -euo pipefail
build=$1 version=$2 version_line=$3 id=$4

tmp=$(mktemp -d)
installed_here=0
cleanup() {
  [ "$installed_here" = 1 ] && dpkg -r twinsweep >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
have() { command -v "$1" >/dev/null 2>&1; }

# The files of an installation under PREFIX, as `cmake --install` and the package lay them out.
check_tree() {
  local prefix=$1 f
  local files=(bin/twinsweep bin/twinsweep-cli
    "share/applications/$id.desktop"
    "share/icons/hicolor/scalable/apps/$id.svg"
    "share/metainfo/$id.metainfo.xml"
    share/man/man1/twinsweep.1 share/man/man1/twinsweep-cli.1
    share/bash-completion/completions/twinsweep-cli)
  for size in 16 22 24 32 48 64 128 256; do
    files+=("share/icons/hicolor/${size}x$size/apps/$id.png")
  done
  for f in "${files[@]}"; do
    [ -f "$prefix/$f" ] || fail "$prefix/$f is missing"
  done
  for f in bin/twinsweep bin/twinsweep-cli; do
    [ -x "$prefix/$f" ] || fail "$prefix/$f is not executable"
  done
  for size in 16 22 24 32 48 64 128 256; do
    f=$prefix/share/icons/hicolor/${size}x$size/apps/$id.png
    [ -f "$f" ] && ! file -b "$f" | grep -q "PNG image data, $size x $size," && fail "$f is not a $size-pixel PNG"
  done
  # Nothing else: no test program, no library, no header.
  local extra
  extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${files[@]}" | sort))
  [ -z "$extra" ] || fail "unexpected files under $prefix: $extra"
}

# The version record twinsweep_embed_version put into the program: four 16-bit numbers
# after the 8-byte mark, file version then product version.
check_version_record() {
  local exe=$1 record
  have objcopy || return 0
  objcopy -O binary --only-section=.twinsweep.version "$exe" "$tmp/record"
  record=$(od -An -tu2 -j8 "$tmp/record" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
  local v=(${version//./ })
  local want="${v[0]} ${v[1]} ${v[2]:-0} 0 ${v[0]} ${v[1]} ${v[2]:-0} 0"
  [ "$record" = "$want" ] || fail "$exe: version record '$record', expected '$want'"
}

check_validators() {
  local prefix=$1 page out
  if have desktop-file-validate; then
    out=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
  else
    echo "note: desktop-file-validate not installed, desktop entry not validated"
  fi
  if have appstreamcli; then
    out=$(appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" 2>&1) ||
      fail "appstreamcli validate: $out"
  else
    echo "note: appstreamcli not installed, AppStream metadata not validated"
  fi
  if have groff; then
    for page in twinsweep twinsweep-cli; do
      out=$(groff -man -ww -z -Tutf8 "$prefix/share/man/man1/$page.1" 2>&1) || fail "groff $page.1: $out"
      [ -z "$out" ] || fail "groff $page.1: $out"
      grep -q "^\.TH .*\"Twinsweep $version\"" "$prefix/share/man/man1/$page.1" ||
        fail "$page.1 does not name version $version"
    done
  fi
}

# Completes the words given (the last one being completed) and prints the candidates.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _twinsweep_cli; echo "${COMPREPLY[*]}"' \
    _ "$1/share/bash-completion/completions/twinsweep-cli" twinsweep-cli "${@:2}"
}

check_completion() {
  local prefix=$1 got
  got=$(complete_words "$prefix" --fo) && [ "$got" = "--format" ] || fail "completing --fo gave '$got'"
  got=$(complete_words "$prefix" --format '') && [ "$got" = "text json" ] || fail "completing --format gave '$got'"
  mkdir -p "$tmp/cwd/photos" && touch "$tmp/cwd/photo.txt"
  got=$(cd "$tmp/cwd" && complete_words "$prefix" --check-size ph) && [ "$got" = "photos" ] ||
    fail "completing the folder gave '$got'"
}

# Without a display the window says so in one line of its own, not in Qt's words.
check_no_display() {
  local exe=$1 out rc=0
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" 2>&1) || rc=$?
  [ "$rc" = 1 ] || fail "$exe without a display: exit status $rc, expected 1"
  [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "$exe without a display printed more than one line: $out"
  case $out in
    *"no display found"*twinsweep-cli*xvfb-run*) ;;
    *) fail "$exe without a display printed: $out" ;;
  esac
}

# A platform that needs no display is left to Qt: the window starts (and is stopped here).
check_offscreen_starts() {
  local exe=$1 out rc=0
  out=$(cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TWINSWEEP_REGISTRY="$tmp/registry.reg" \
    XDG_RUNTIME_DIR="$tmp" timeout 3 "$exe" 2>&1) || rc=$?
  [ "$rc" = 124 ] || fail "$exe on the offscreen platform ended with status $rc: $out"
  case $out in *"no display found"*) fail "$exe refused the offscreen platform" ;; esac
}

# 1. cmake --install into a prefix of our own.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check_tree "$tmp/prefix"
check_validators "$tmp/prefix"
check_completion "$tmp/prefix"
check_version_record "$tmp/prefix/bin/twinsweep"
check_no_display "$tmp/prefix/bin/twinsweep"
check_offscreen_starts "$tmp/prefix/bin/twinsweep"
[ "$("$tmp/prefix/bin/twinsweep-cli" --version)" = "$version_line" ] || fail "twinsweep-cli --version"

# 2. The Debian package, made from the same build and extracted.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; exit 1; }
debs=("$tmp"/package/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = twinsweep ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), expected $version"
# The dependencies come from the libraries the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in *libqt6widgets6*libc6* | *libc6*libqt6widgets6*) ;; *) fail "package depends on: $depends" ;; esac
dpkg-deb -x "$deb" "$tmp/root"
check_tree "$tmp/root/usr"
check_version_record "$tmp/root/usr/bin/twinsweep"

# 3. Installed with dpkg, where this runs as root.
if [ "$(id -u)" = 0 ] && have dpkg; then
  # One installation at a time on this machine; dpkg's own lock may be held by apt for a while.
  exec 9>/tmp/twinsweep-package-test.lock
  flock -w 600 9
  dpkg-query -W -f='${Status}' twinsweep 2>/dev/null | grep -q 'install ok installed' || installed_here=1
  for try in $(seq 60); do
    if out=$(dpkg -i "$deb" 2>&1); then break; fi
    case $out in *lock*) sleep 5 ;; *) fail "dpkg -i: $out"; break ;; esac
    [ "$try" = 60 ] && fail "dpkg -i: $out"
  done
  got=$(/usr/bin/twinsweep-cli --version 2>&1) || true
  [ "$got" = "$version_line" ] || fail "installed twinsweep-cli --version gave '$got', expected '$version_line'"
  check_no_display /usr/bin/twinsweep
else
  echo "note: not root or no dpkg: the package was not installed"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failed check(s)" >&2
  exit 1
fi
echo "install tree and package checked: $deb"
