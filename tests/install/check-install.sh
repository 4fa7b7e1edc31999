#!/usr/bin/env bash
# The program as a user gets it: `cmake --install` into a temporary prefix, and the two Debian
# packages that scripts/package makes from the same install rules in a build folder of its
# own. Checks that every file is where it belongs, runs the validators that are installed,
# tries the manual pages, the completion and the window's no-display line, runs lintian on
# the packages when it is installed, and, as root with dpkg, installs both packages, asks both
# installed programs for their version, purges them and checks that nothing is left.
#   check-install.sh SOURCE_DIR BUILD_DIR VERSION APP_ID
# No pipefail: a check such as `zcat page | grep -q x` must not fail when grep, having found
# x, stops reading early.
set -eu
source_dir=$1 build=$2 version=$3 id=$4
deb_version=$version-1

tmp=$(mktemp -d)
installed_here=0
cleanup() {
  [ "$installed_here" = 1 ] && dpkg --purge twinsweep twinsweep-cli >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
have() { command -v "$1" >/dev/null 2>&1; }

# The files of each package, under the prefix (/usr for the packages).
window_files=(bin/twinsweep
  "share/applications/$id.desktop"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/metainfo/$id.metainfo.xml"
  share/man/man1/twinsweep.1.gz)
for size in 16 22 24 32 48 64 128 256; do
  window_files+=("share/icons/hicolor/${size}x$size/apps/$id.png")
done
cli_files=(bin/twinsweep-cli
  share/man/man1/twinsweep-cli.1.gz
  share/bash-completion/completions/twinsweep-cli
  share/zsh/vendor-completions/_twinsweep-cli
  share/fish/vendor_completions.d/twinsweep-cli.fish)

# Exactly FILES... under PREFIX: nothing missing, nothing else (no test program, no library).
check_files() {
  local prefix=$1 f extra
  shift
  for f in "$@"; do
    [ -f "$prefix/$f" ] || fail "$prefix/$f is missing"
  done
  extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "$@" | sort))
  [ -z "$extra" ] || fail "unexpected files under $prefix: $extra"
}

check_tree() {
  local prefix=$1 f size
  shift
  check_files "$prefix" "$@"
  for f in bin/twinsweep bin/twinsweep-cli; do
    [ -f "$prefix/$f" ] && { [ -x "$prefix/$f" ] || fail "$prefix/$f is not executable"; }
  done
  for size in 16 22 24 32 48 64 128 256; do
    f=$prefix/share/icons/hicolor/${size}x$size/apps/$id.png
    [ -f "$f" ] && ! file -b "$f" | grep -q "PNG image data, $size x $size," && fail "$f is not a $size-pixel PNG"
  done
  for f in "$prefix"/share/man/man1/*.gz; do
    [ -f "$f" ] && check_gzip_n "$f"
  done
  return 0
}

# Compressed as `gzip -n -9` does: no name, no time, best compression (lintian and
# reproducible builds want it).
check_gzip_n() {
  local h
  h=($(od -An -tu1 -N9 "$1"))
  [ "${h[0]} ${h[1]}" = "31 139" ] || { fail "$1 is not gzip"; return; }
  (((h[3] & 8) == 0)) || fail "$1 keeps the name of its input (gzip without -n)"
  [ "${h[4]}${h[5]}${h[6]}${h[7]}" = 0000 ] || fail "$1 keeps a time (gzip without -n)"
  [ "${h[8]}" = 2 ] || fail "$1 is not compressed with -9"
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
    out=$(appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/$id.metainfo.xml" 2>&1) ||
      fail "appstreamcli validate: $out"
    # Pedantic hints (P:) are shown; errors, warnings and informational remarks fail.
    case $out in *"Validation was successful"*) ;; *) fail "appstreamcli validate --pedantic: $out" ;; esac
    ! printf '%s\n' "$out" | grep -q '^[EWI]: ' || fail "appstreamcli validate --pedantic: $out"
    printf '%s\n' "$out" | grep '^P: ' || true
    grep -q '<project_license>MIT</project_license>' "$prefix/share/metainfo/$id.metainfo.xml" ||
      fail "the AppStream metadata names no MIT project licence"
  else
    echo "note: appstreamcli not installed, AppStream metadata not validated"
  fi
  if have groff; then
    for page in twinsweep twinsweep-cli; do
      out=$(zcat "$prefix/share/man/man1/$page.1.gz" | groff -man -ww -z -Tutf8 2>&1) || fail "groff $page.1: $out"
      [ -z "$out" ] || fail "groff $page.1: $out"
      zcat "$prefix/share/man/man1/$page.1.gz" | grep -q "^\.TH .*\"Twinsweep $version\"" ||
        fail "$page.1 does not name version $version"
    done
  fi
}

# Completes the words given (the last one being completed) and prints the candidates, as
# bash calls the function: COMP_WORDS split where COMP_WORDBREAKS says ("=" among them).
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _twinsweep_cli; echo "${COMPREPLY[*]}"' \
    _ "$1/share/bash-completion/completions/twinsweep-cli" twinsweep-cli "${@:2}"
}

check_completion() {
  local prefix=$1 got words expected
  mkdir -p "$tmp/cwd/photos" "$tmp/cwd/-dashed" && touch "$tmp/cwd/photo.txt"
  # Each case: the words after the program's name, a "|", the candidates expected.
  local cases=(
    "--fo | --format"
    "--format '' | text json"
    "--format = | text json"
    "--format = j | json"
    "--form = | text json"
    "--format=j | --format=json"
    "--mask = *.z | \\*.zip"
    "--check-time = | 1 0"
    "--match = c | content"
    "--min-kb = | "
    "--check-size ph | photos"
    "-- --fo | "
    "-- -d | -dashed"
    "--mask '*' -- ph | photos"
  )
  for c in "${cases[@]}"; do
    eval "words=(${c%%|*})"
    expected=${c#*| }
    got=$(cd "$tmp/cwd" && complete_words "$prefix" "${words[@]}")
    [ "$got" = "$expected" ] || fail "bash completion of '${c%%|*}' gave '$got', expected '$expected'"
  done
  # The other shells' files are read by their shells where installed.
  if have zsh; then
    out=$(zsh -n "$prefix/share/zsh/vendor-completions/_twinsweep-cli" 2>&1) || fail "zsh completion: $out"
  fi
  if have fish; then
    out=$(fish -n "$prefix/share/fish/vendor_completions.d/twinsweep-cli.fish" 2>&1) || fail "fish completion: $out"
  fi
  # Every option of the help is offered.
  for o in $("$prefix/bin/twinsweep-cli" --help | sed -n 's/^  \(--[a-z0-9-]*\).*/\1/p'); do
    grep -q -- "--${o#--}\\b\|-l ${o#--} " "$prefix/share/bash-completion/completions/twinsweep-cli" ||
      fail "bash completion lacks $o"
    grep -q -- "'--${o#--}[=[(]" "$prefix/share/zsh/vendor-completions/_twinsweep-cli" ||
      grep -q -- "'(- :)--${o#--}\[" "$prefix/share/zsh/vendor-completions/_twinsweep-cli" || fail "zsh completion lacks $o"
    grep -q -- "-l ${o#--} " "$prefix/share/fish/vendor_completions.d/twinsweep-cli.fish" || fail "fish completion lacks $o"
  done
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

# The name and the version of both programs; the window answers --version and --help
# without a display.
#   check_versions CLI_BIN_DIR [WINDOW_BIN_DIR]
check_versions() {
  local cli_bin=$1 bin=${2:-$1} out rc=0
  out=$("$cli_bin/twinsweep-cli" --version 2>&1) || rc=$?
  [ "$rc:$out" = "0:twinsweep-cli $version" ] || fail "$cli_bin/twinsweep-cli --version: status $rc, '$out'"
  rc=0
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/twinsweep" --version 2>&1) || rc=$?
  [ "$rc:$out" = "0:twinsweep $version" ] || fail "$bin/twinsweep --version without a display: status $rc, '$out'"
  rc=0
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/twinsweep" -platform xcb --help 2>&1) || rc=$?
  [ "$rc" = 0 ] && [[ $out == "Usage: twinsweep "*--version* ]] || fail "$bin/twinsweep --help: status $rc, '$out'"
}

# A platform that needs no display is left to Qt: the window starts (and is stopped here).
check_offscreen_starts() {
  local exe=$1 out rc=0
  out=$(cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen TWINSWEEP_REGISTRY="$tmp/registry.reg" \
    XDG_RUNTIME_DIR="$tmp" timeout 3 "$exe" 2>&1) || rc=$?
  [ "$rc" = 124 ] || fail "$exe on the offscreen platform ended with status $rc: $out"
  case $out in *"no display found"*) fail "$exe refused the offscreen platform" ;; esac
}

# 1. cmake --install into a prefix of our own: everything but the packages' documents.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check_tree "$tmp/prefix" "${window_files[@]}" "${cli_files[@]}"
check_validators "$tmp/prefix"
check_completion "$tmp/prefix"
check_version_record "$tmp/prefix/bin/twinsweep"
check_no_display "$tmp/prefix/bin/twinsweep"
check_offscreen_starts "$tmp/prefix/bin/twinsweep"
check_versions "$tmp/prefix/bin"

# 2. The two packages, made by scripts/package in its own build folder, one run at a time.
pkgdir=$source_dir/build-package
mkdir -p "$pkgdir"
exec 8>"$pkgdir/test.lock"
flock -w 900 8
start=$SECONDS
TWINSWEEP_SANITIZE=0 "$source_dir/scripts/package" >"$tmp/debs" 2>"$tmp/package.log" ||
  { tail -n 40 "$tmp/package.log" >&2; fail "scripts/package"; exit 1; }
echo "scripts/package: $((SECONDS - start)) s"
cli_deb=$(grep '/twinsweep-cli_[^/]*\.deb$' "$tmp/debs" || true)
window_deb=$(grep '/twinsweep_[^/]*\.deb$' "$tmp/debs" || true)
[ "$(wc -l <"$tmp/debs")" = 2 ] && [ -f "$cli_deb" ] && [ -f "$window_deb" ] ||
  { fail "scripts/package did not print the two packages: $(cat "$tmp/debs")"; exit 1; }
cp "$cli_deb" "$window_deb" "$tmp/"
cli_deb=$tmp/$(basename "$cli_deb") window_deb=$tmp/$(basename "$window_deb")
exec 8>&-

check_package() {
  local deb=$1 name=$2 root=$tmp/root-$2 f
  shift 2
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb: package name $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ] ||
    fail "$name: version $(dpkg-deb -f "$deb" Version), expected $deb_version"
  [[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] ||
    fail "$name: maintainer without an address: $(dpkg-deb -f "$deb" Maintainer)"
  f=$(dpkg-deb -f "$deb" Description | awk 'length > 80')
  [ -z "$f" ] || fail "$name: description lines longer than 80 columns: $f"
  ! dpkg-deb -f "$deb" Homepage | grep -q . || fail "$name: a Homepage field"
  dpkg-deb -x "$deb" "$root"
  check_tree "$root/usr" "$@" "share/doc/$name/copyright" "share/doc/$name/changelog.Debian.gz"
  check_gzip_n "$root/usr/share/doc/$name/changelog.Debian.gz"
  zcat "$root/usr/share/doc/$name/changelog.Debian.gz" | head -n 1 | grep -q "^twinsweep ($deb_version) " ||
    fail "$name: changelog.Debian.gz does not begin with version $deb_version"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$root/usr/share/doc/$name/copyright" &&
    grep -q '^License: Expat$' "$root/usr/share/doc/$name/copyright" || fail "$name: copyright is not the MIT licence in DEP-5 form"
  local sections dynamic segments symbols
  for f in "$root"/usr/bin/*; do
    file -b "$f" | grep -q ', stripped' || fail "$name: $f is not stripped"
    sections=$(readelf -SW "$f") dynamic=$(readelf -dW "$f") segments=$(readelf -lW "$f")
    symbols=$(readelf --dyn-syms -W "$f")
    [[ $sections != *" .comment "* ]] || fail "$name: $f keeps its .comment section"
    [[ $dynamic == *FLAGS*BIND_NOW* ]] || fail "$name: $f is not linked with -z now"
    [[ $segments == *GNU_RELRO* ]] || fail "$name: $f is not linked with -z relro"
    [[ $symbols =~ __[a-z_]+_chk ]] || fail "$name: $f uses no fortified function"
    [[ $symbols == *__stack_chk_fail* ]] || fail "$name: $f has no stack protector"
  done
}
check_package "$cli_deb" twinsweep-cli "${cli_files[@]}"
check_package "$window_deb" twinsweep "${window_files[@]}"
check_version_record "$tmp/root-twinsweep/usr/bin/twinsweep"
check_versions "$tmp/root-twinsweep-cli/usr/bin" "$tmp/root-twinsweep/usr/bin"
# The command line depends on what it links, and that is no Qt and no sound library.
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
case $cli_depends in *libc6*) ;; *) fail "twinsweep-cli depends on: $cli_depends" ;; esac
case $cli_depends in *qt* | *asound* | *twinsweep*) fail "twinsweep-cli depends on: $cli_depends" ;; esac
! readelf -d "$tmp/root-twinsweep-cli/usr/bin/twinsweep-cli" | grep -qi 'NEEDED.*\(qt\|asound\)' ||
  fail "twinsweep-cli links Qt or ALSA"
# The window depends on the Qt libraries it links, the X11 platform plugin among them.
window_depends=$(dpkg-deb -f "$window_deb" Depends)
case $window_depends in *libqt6widgets6*) ;; *) fail "twinsweep depends on: $window_depends" ;; esac
plugin=$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n 1)
if [ -n "$plugin" ] && have dpkg-query; then
  owner=$(dpkg-query -S "$plugin" 2>/dev/null | sed 's/:.*//')
  [ -z "$owner" ] || [[ $window_depends == *"$owner"* ]] || fail "twinsweep does not depend on $owner, which holds $plugin"
fi
echo "twinsweep-cli: $(stat -c %s "$cli_deb") bytes; Depends: $cli_depends"
echo "twinsweep: $(stat -c %s "$window_deb") bytes; Depends: $window_depends; Recommends: $(dpkg-deb -f "$window_deb" Recommends)"

# 3. lintian, where installed: no error and no warning; the informational tags are shown.
if have lintian; then
  out=$(lintian --fail-on error,warning --tag-display-limit 0 -I "$cli_deb" "$window_deb" 2>&1) ||
    fail "lintian: $out"
  printf 'lintian:\n%s\n' "$out"
else
  echo "note: lintian not installed, the packages were not checked by it"
fi

# 4. Installed with dpkg, where this runs as root, and purged again.
if [ "$(id -u)" != 0 ] || ! have dpkg; then
  echo "note: not root or no dpkg: the packages were not installed"
elif dpkg-query -W -f='${Status}\n' twinsweep twinsweep-cli 2>/dev/null | grep -q 'ok installed'; then
  echo "note: twinsweep is installed on this machine: the packages were not installed over it"
else
  # One installation at a time on this machine; dpkg's own lock may be held by apt for a while.
  exec 9>/tmp/twinsweep-package-test.lock
  flock -w 600 9
  installed_here=1
  for try in $(seq 60); do
    if out=$(dpkg -i "$cli_deb" "$window_deb" 2>&1); then break; fi
    case $out in *lock*) sleep 5 ;; *) fail "dpkg -i: $out"; break ;; esac
    [ "$try" = 60 ] && fail "dpkg -i: $out"
  done
  check_versions /usr/bin
  check_no_display /usr/bin/twinsweep
  man -w twinsweep-cli >/dev/null 2>&1 || ! have man || fail "man does not find twinsweep-cli(1)"
  out=$(dpkg --purge twinsweep twinsweep-cli 2>&1) || fail "dpkg --purge: $out"
  installed_here=0
  left=$(dpkg-query -W -f='${Status}\n' twinsweep twinsweep-cli 2>/dev/null | grep -v '^unknown ok not-installed$' || true)
  [ -z "$left" ] || fail "dpkg still knows the packages after the purge: $left"
  for f in "${cli_files[@]}" "${window_files[@]}" share/doc/twinsweep share/doc/twinsweep-cli; do
    [ ! -e "/usr/$f" ] || fail "/usr/$f is left after the purge"
  done
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failed check(s)" >&2
  exit 1
fi
echo "install tree and packages checked: $cli_deb $window_deb"
