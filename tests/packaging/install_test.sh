#!/usr/bin/env bash
# Installs the build into a scratch root as a package would (DESTDIR, prefix /usr), checks that the
# programs (each telling the project's version), the README, NEWS.md (with a section for this
# version) and the guides (docs/), the manual pages (and the guides they name), the copyright
# file, the changelog (an entry for each release, this package's on top), the systemd unit and the
# service's configuration file (where the unit looks for it, also under a prefix of one's own, and
# kept when installed again) are there, that systemd accepts the unit and groff and man each page
# without a single complaint, and that cpack's .deb holds the same files and its maintainer
# scripts, with the configuration file as a conffile, that SHA256SUMS beside it checks it, and
# that lintian finds no error and no warning in it (where lintian is installed).
#
# usage: install_test.sh BUILD_DIR
# Exits 77 (skipped) when systemd-analyze, dpkg-deb, dpkg-parsechangelog, groff or man is missing:
# they check, they aren't checked. Without lintian the rest still runs, and the output says lintian
# was left out.
set -euo pipefail
build_dir=$1

for tool in systemd-analyze dpkg-deb dpkg-parsechangelog groff man; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian: apt-get install systemd dpkg-dev groff man-db)"
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

pages=(usr/share/man/man8/symbol-server.8.gz usr/share/man/man5/symbol-server.conf.5.gz
       usr/share/man/man1/symbol-client.1.gz usr/share/man/man1/symbol-load.1.gz)
configuration=etc/symbol-server/symbol-server.conf
installed=(usr/bin/symbol-server usr/bin/symbol-client usr/bin/symbol-load
           usr/share/doc/symbol-server/README.md usr/share/doc/symbol-server/NEWS.md
           usr/lib/systemd/system/symbol-server.service
           usr/share/doc/symbol-server/copyright usr/share/doc/symbol-server/changelog.Debian.gz
           usr/share/lintian/overrides/symbol-server "$configuration" "${pages[@]}")

# The guides beside the README, as in the sources.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build_dir/CMakeCache.txt")
for guide in "$source_dir"/docs/*.md; do
  installed+=("usr/share/doc/symbol-server/docs/${guide##*/}")
done

# 1. cmake --install into a scratch root.
root=$scratch/root
DESTDIR=$root cmake --install "$build_dir" --prefix /usr >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
for file in "${installed[@]}"; do
  [[ -f $root/$file ]] || fail "cmake --install left out /$file"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
for program in symbol-server symbol-client symbol-load; do
  [[ -x $root/usr/bin/$program ]] || fail "/usr/bin/$program is not executable"
  said=$("$root/usr/bin/$program" --version) || fail "/usr/bin/$program --version failed"
  [[ $said == "$program $version" ]] || fail "/usr/bin/$program --version says '$said', not $version"
done
grep -q "^## $version (" "$root/usr/share/doc/symbol-server/NEWS.md" ||
  fail "NEWS.md has no section '## $version (DATE)' for the version this build packages"
unit=$root/usr/lib/systemd/system/symbol-server.service
grep -qx "ExecStart=/usr/bin/symbol-server --config /$configuration" "$unit" ||
  fail "the unit's ExecStart is not /usr/bin/symbol-server --config /$configuration"
for setting in DynamicUser=yes AmbientCapabilities=CAP_NET_BIND_SERVICE \
               CapabilityBoundingSet=CAP_NET_BIND_SERVICE NoNewPrivileges=yes \
               ProtectSystem=strict ProtectHome=read-only PrivateTmp=yes PrivateDevices=yes \
               'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' StateDirectory=symbol-server \
               LogRateLimitIntervalSec=0 TimeoutStopSec=15s; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
# The file's served folder is the one the unit makes for the service's account before it starts:
# another would be missing, or unreadable to that account, and the service would not start.
state_directory=$(sed -n 's/^StateDirectory=//p' "$unit")
grep -qx "root = /var/lib/$state_directory" "$root/$configuration" ||
  fail "the configuration file's root is not /var/lib/$state_directory, the unit's StateDirectory"
[[ $(stat -c %a "$root/$configuration") == 644 ]] ||
  fail "/$configuration has mode $(stat -c %a "$root/$configuration"), not 644"

# Into a prefix of one's own, as a user without root does: the file stays under the prefix, where
# the unit installed beside it looks for it, and an edited file is kept when installed again.
prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install --prefix $prefix"; }
[[ -f $prefix/$configuration ]] || fail "cmake --install --prefix left out PREFIX/$configuration"
grep -qx "ExecStart=$prefix/bin/symbol-server --config $prefix/$configuration" \
  "$prefix/lib/systemd/system/symbol-server.service" ||
  fail "under a prefix, the unit's ExecStart does not name PREFIX/$configuration"
echo 'per-address-limit = 5' >>"$prefix/$configuration"
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install --prefix $prefix, again"; }
grep -qx 'per-address-limit = 5' "$prefix/$configuration" ||
  fail "installed again, cmake --install overwrote the edited configuration file"

# 2. systemd-analyze verify: it wants the programs of ExecStart and ExecReload to exist, so a copy
# of the unit names those in the scratch root. Any line it prints is a complaint (unknown keys and bad values are
# only warned about, with exit status 0).
mkdir "$scratch/verify"
sed "s|^\(Exec[A-Za-z]*=\)/usr/|\1$root/usr/|" "$unit" >"$scratch/verify/symbol-server.service"
complaints=$(systemd-analyze verify --man=no "$scratch/verify/symbol-server.service" 2>&1) ||
  fail "systemd-analyze verify: $complaints"
[[ -z $complaints ]] || fail "systemd-analyze verify complains: $complaints"

# 3. The manual pages: groff with every warning on, and man as it formats a page for reading, say
# nothing about any of them. Each page names its program and the project's version.
for page in "${pages[@]}"; do
  program=$(basename "$page" | sed 's/\.[0-9]\.gz$//')
  complaints=$(zcat "$root/$page" | LC_ALL=C.UTF-8 groff -man -ww -z -t 2>&1) ||
    fail "groff fails on /$page: $complaints"
  [[ -z $complaints ]] || fail "groff -ww complains about /$page: $complaints"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/$page" 2>"$scratch/man.err") ||
    fail "man -l fails on /$page: $(cat "$scratch/man.err")"
  [[ ! -s $scratch/man.err ]] || fail "man -l warns about /$page: $(cat "$scratch/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" SETTINGS FILES SECURITY EXAMPLES; do
    # A file's page (section 5) has settings where a program's has options and an exit status.
    if [[ $page == */man5/* ]]; then
      [[ $section == OPTIONS || $section == "EXIT STATUS" ]] && continue
    else
      [[ $section == SETTINGS ]] && continue
      [[ $section == FILES && $program != symbol-server ]] && continue
    fi
    grep -q "^$section\$" <<<"$rendered" || fail "/$page has no $section section"
  done
  grep -Eq "^ +$program +- " <<<"$rendered" || fail "/$page does not name $program"
  # Each guide a page names is installed where it says.
  for guide in $(grep -Eo '[a-z]+\.md' <<<"$rendered" | sort -u); do
    [[ $guide == README.md ]] && guide_dir= || guide_dir=docs/
    [[ -f $root/usr/share/doc/symbol-server/$guide_dir$guide ]] ||
      fail "/$page names $guide, which is not installed in /usr/share/doc/symbol-server/$guide_dir"
  done
  grep -q "symbol-server $version" <<<"$rendered" || fail "/$page does not show version $version"
done

# The copyright file is the licence in Debian's machine-readable form. The changelog is Debian's
# format throughout (dpkg-parsechangelog says nothing), with an entry for each release from the
# first, 1.0.0-1, to this version's on top, which is signed by the package's maintainer.
copyright=$root/usr/share/doc/symbol-server/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no Expat (MIT) licence"
grep -q '^ Permission is hereby granted' "$copyright" || fail "the copyright file lacks the licence text"
zcat "$root/usr/share/doc/symbol-server/changelog.Debian.gz" >"$scratch/changelog"
entries=$(dpkg-parsechangelog -l "$scratch/changelog" --all --format rfc822 2>"$scratch/parse.err" |
          sed -n 's/^Version: //p') || fail "dpkg-parsechangelog fails on the changelog"
[[ ! -s $scratch/parse.err ]] || fail "dpkg-parsechangelog complains: $(cat "$scratch/parse.err")"
[[ $(head -1 <<<"$entries") == "$version"-* ]] ||
  fail "the changelog's top entry is not for version $version: $entries"
[[ $(tail -1 <<<"$entries") == 1.0.0-1 ]] || fail "the changelog lost the first release's entry: $entries"

# 4. cpack -G DEB, into the scratch folder so that the build folder keeps no package.
(cd "$scratch" && cpack -G DEB -B "$scratch/package" --config "$build_dir/CPackConfig.cmake") \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
debs=("$scratch"/package/symbol-server_*.deb)
[[ -f ${debs[0]} ]] || { cat "$scratch/cpack.log"; fail "cpack made no symbol-server_*.deb"; }
[[ $(cd "$scratch/package" && sha256sum -c SHA256SUMS) == "$(basename "${debs[0]}"): OK" ]] ||
  fail "SHA256SUMS beside the package does not check it alone: $(cat "$scratch/package/SHA256SUMS")"
contents=$(dpkg-deb --contents "${debs[0]}")
for file in "${installed[@]}"; do
  grep -q " \./$file\$" <<<"$contents" || fail "the package lacks /$file: $contents"
done
mkdir "$scratch/deb"
dpkg-deb --extract "${debs[0]}" "$scratch/deb"
cmp -s "$unit" "$scratch/deb/usr/lib/systemd/system/symbol-server.service" ||
  fail "the package's unit differs from the installed one"
dpkg-deb --control "${debs[0]}" "$scratch/control"
for script in postinst prerm postrm; do
  [[ -x $scratch/control/$script ]] || fail "the package lacks its $script script"
done
# dpkg keeps the administrator's edits of a conffile across upgrades, and of no other file.
grep -qx "/$configuration" "$scratch/control/conffiles" ||
  fail "the package's conffiles do not list /$configuration"
cmp -s "$root/$configuration" "$scratch/deb/$configuration" ||
  fail "the package's configuration file differs from the installed one"
grep -q '^Depends: .*libc6' "$scratch/control/control" || fail "the package depends on nothing"
# The postinst of a new install, run with stand-ins for Debian's systemd helpers that only note how
# they were called: it enables and starts nothing. (The removal scripts call the helpers by their
# full path, as Debian's tooling writes them, so they are not run here: they would change this
# machine's records.)
mkdir "$scratch/helpers"
for helper in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "$1" = debian-installed ] && exit 1\nexit 0\n' \
    "$helper" "$scratch/helpers/calls" >"$scratch/helpers/$helper"
  chmod +x "$scratch/helpers/$helper"
done
PATH=$scratch/helpers:$PATH sh "$scratch/control/postinst" configure ||
  fail "postinst configure failed"
if grep -E ' (enable|start|restart|try-restart|unmask)( |$)' "$scratch/helpers/calls"; then
  fail "a new install enables or starts the service (above)"
fi

maintainer=$(sed -n 's/^Maintainer: //p' "$scratch/control/control")
signer=$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)
[[ $signer == "$maintainer" ]] ||
  fail "the changelog's top entry is signed by $signer, not by the maintainer ($maintainer)"
package_version=$(sed -n 's/^Version: //p' "$scratch/control/control")
[[ $(head -1 <<<"$entries") == "$package_version" ]] ||
  fail "the changelog's top entry is not the package's version $package_version: $entries"

# 5. lintian, pedantic, experimental and informational tags included: no error and no warning.
# Every override it honours is there for a reason, written in a comment above it.
awk '/^#/ { commented = 1; next } /^$/ { commented = 0; next }
     !commented { print "an override without a comment: " $0; bad = 1 } END { exit bad }' \
  "$root/usr/share/lintian/overrides/symbol-server" || fail "lintian overrides need their reasons"
if command -v lintian >/dev/null; then
  lintian --pedantic -E -I "${debs[0]}" >"$scratch/lintian.log" 2>&1 || true
  if grep -E '^[EW]: ' "$scratch/lintian.log"; then
    fail "lintian reports errors or warnings (above)"
  fi
  grep -qE '^[EWIPX]: ' "$scratch/lintian.log" && cat "$scratch/lintian.log"
  lintian_done="lintian clean"
else
  lintian_done="lintian not installed, not run (Debian: apt-get install lintian)"
fi
echo "installed, verified and packaged: ${debs[0]##*/}; $lintian_done"
