#!/usr/bin/env bash
# Installs the build into a scratch root as a package would (DESTDIR, prefix /usr), checks that the
# programs, the README and the systemd unit are there, that systemd accepts the unit without a
# single complaint, and that cpack's .deb holds the same files and its maintainer scripts.
#
# usage: install_test.sh BUILD_DIR
# Exits 77 (skipped) when systemd-analyze or dpkg-deb is missing: they check, they aren't checked.
set -euo pipefail
build_dir=$1

for tool in systemd-analyze dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian: apt-get install systemd dpkg-dev)"
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

installed=(usr/bin/symbol-server usr/bin/symbol-client usr/bin/symbol-load
           usr/share/doc/symbol-server/README.md usr/lib/systemd/system/symbol-server.service)

# 1. cmake --install into a scratch root.
root=$scratch/root
DESTDIR=$root cmake --install "$build_dir" --prefix /usr >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
for file in "${installed[@]}"; do
  [[ -f $root/$file ]] || fail "cmake --install left out /$file"
done
for program in symbol-server symbol-client symbol-load; do
  [[ -x $root/usr/bin/$program ]] || fail "/usr/bin/$program is not executable"
done
unit=$root/usr/lib/systemd/system/symbol-server.service
grep -qx 'ExecStart=/usr/bin/symbol-server' "$unit" || fail "the unit's ExecStart is not /usr/bin/symbol-server"
for setting in DynamicUser=yes AmbientCapabilities=CAP_NET_BIND_SERVICE \
               CapabilityBoundingSet=CAP_NET_BIND_SERVICE NoNewPrivileges=yes \
               ProtectSystem=strict ProtectHome=read-only PrivateTmp=yes PrivateDevices=yes \
               'RestrictAddressFamilies=AF_INET AF_UNIX' StateDirectory=symbol-server; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done

# 2. systemd-analyze verify: it wants ExecStart's program to exist, so a copy of the unit names the
# one in the scratch root. Any line it prints is a complaint (unknown keys and bad values are
# only warned about, with exit status 0).
mkdir "$scratch/verify"
sed "s|^ExecStart=/usr/|ExecStart=$root/usr/|" "$unit" >"$scratch/verify/symbol-server.service"
complaints=$(systemd-analyze verify --man=no "$scratch/verify/symbol-server.service" 2>&1) ||
  fail "systemd-analyze verify: $complaints"
[[ -z $complaints ]] || fail "systemd-analyze verify complains: $complaints"

# 3. cpack -G DEB, into the scratch folder so that the build folder keeps no package.
(cd "$scratch" && cpack -G DEB -B "$scratch/package" --config "$build_dir/CPackConfig.cmake") \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
debs=("$scratch"/package/symbol-server_*.deb)
[[ -f ${debs[0]} ]] || { cat "$scratch/cpack.log"; fail "cpack made no symbol-server_*.deb"; }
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
grep -q '^Depends: .*libc6' "$scratch/control/control" || fail "the package depends on nothing"
echo "installed, verified and packaged: ${debs[0]##*/}"
