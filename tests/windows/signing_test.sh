#!/usr/bin/env bash
# The Authenticode signatures of what the Windows build ships, checked with osslsigncode, and a
# throwaway certificate to sign a build with. Three commands:
#
#   signing_test.sh certificate FOLDER
#     makes a self-signed code-signing certificate (extendedKeyUsage codeSigning, valid 30 days)
#     in FOLDER, which must not exist yet and should lie outside the source tree:
#     FOLDER/signing.pfx, FOLDER/password (a random password, readable by its owner alone) and
#     FOLDER/certificate.pem (the certificate alone, to verify with). It prints the configure
#     options that sign a build with it.
#   signing_test.sh verify CA_FILE FILE...
#     verifies each FILE's signature against the certificates in CA_FILE; a .zip's programs are
#     taken out of it and verified each. A FILE that is missing or not signed fails.
#   signing_test.sh verify-build PFX PASSWORD_FILE FILE...
#     the same, against the certificates the .pfx holds and the system's CAs: run by ctest on a
#     build configured with SYMBOL_SERVER_SIGN_PFX (windows_signatures), and by the installer
#     test on the programs as installed. Exits 77 (skipped) when PFX is empty: the build signs
#     nothing.
#
# A developer's round trip, from the source tree (as root for .ci/windows-tests):
#   tests/windows/signing_test.sh certificate /tmp/symbol-server-signing
#   cmake --preset windows -DSYMBOL_SERVER_SIGN_PFX=/tmp/symbol-server-signing/signing.pfx \
#     -DSYMBOL_SERVER_SIGN_PASSWORD_FILE=/tmp/symbol-server-signing/password
#   cmake --build --preset windows --target all release_files && .ci/windows-tests
#   tests/windows/signing_test.sh verify /tmp/symbol-server-signing/certificate.pem \
#     build-windows/packaging/installer-stage/*.exe build-windows/symbol-server-*-win64*.{exe,zip}
set -euo pipefail

fail() {
  echo "signing_test: $*" >&2
  exit 1
}
usage() {
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

make_certificate() {
  local folder=$1
  [[ ! -e $folder ]] || fail "$folder exists already; name a new folder"
  command -v openssl >/dev/null || fail "openssl is not installed (Debian: apt-get install openssl)"
  mkdir -p "$(dirname "$folder")"
  mkdir -m 700 "$folder"
  (
    umask 077
    openssl rand -base64 24 >"$folder/password"
    openssl req -x509 -newkey rsa:3072 -sha256 -days 30 -nodes -keyout "$folder/key.pem" \
      -out "$folder/certificate.pem" -subj "/CN=symbol-server test signing" \
      -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
      -addext "extendedKeyUsage=codeSigning" 2>/dev/null
    openssl pkcs12 -export -inkey "$folder/key.pem" -in "$folder/certificate.pem" \
      -out "$folder/signing.pfx" -passout "file:$folder/password"
    rm -f "$folder/key.pem"
  ) || fail "openssl could not make the certificate"
  echo "-DSYMBOL_SERVER_SIGN_PFX=$folder/signing.pfx -DSYMBOL_SERVER_SIGN_PASSWORD_FILE=$folder/password"
}

# Verifies one signed file (a program, an installer, an MSI) against CA_FILE; NAME is what the
# messages call it (the file's path unless given).
verify_file() {
  local ca_file=$1 file=$2 name=${3:-$2} output
  [[ -f $file ]] || fail "no $name"
  if ! output=$(osslsigncode verify -CAfile "$ca_file" -in "$file" 2>&1); then
    printf '%s\n' "$output" >&2
    fail "$name: its signature does not verify against $ca_file (above)"
  fi
  grep -q '^Message digest algorithm *: SHA256' <<<"$output" ||
    fail "$name: not signed with SHA-256: $(grep 'digest algorithm' <<<"$output")"
  echo "signed: $name"
}

verify_files() {
  local ca_file=$1 file program found unpacked archive
  shift
  command -v osslsigncode >/dev/null ||
    fail "osslsigncode is not installed (Debian: apt-get install osslsigncode)"
  [[ $# -gt 0 ]] || fail "no files to verify"
  for file in "$@"; do
    if [[ $file == *.zip ]]; then
      [[ -f $file ]] || fail "no $file"
      unpacked=$(mktemp -d -p "$scratch")
      archive=$(realpath "$file")
      (cd "$unpacked" && cmake -E tar xf "$archive") || fail "$file can't be unpacked"
      found=0
      for program in "$unpacked"/*.exe; do
        [[ -f $program ]] || continue
        verify_file "$ca_file" "$program" "$file: $(basename "$program")"
        found=$((found + 1))
      done
      [[ $found -gt 0 ]] || fail "$file holds no program"
    else
      verify_file "$ca_file" "$file"
    fi
  done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

[[ $# -ge 1 ]] || usage
command=$1
shift
case $command in
  certificate)
    [[ $# -eq 1 ]] || usage
    make_certificate "$1"
    ;;
  verify)
    [[ $# -ge 2 ]] || usage
    verify_files "$@"
    ;;
  verify-build)
    [[ $# -ge 2 ]] || usage
    pfx=$1 password_file=$2
    shift 2
    if [[ -z $pfx ]]; then
      echo "signing_test: the build signs nothing (no SYMBOL_SERVER_SIGN_PFX)"
      exit 77
    fi
    # The .pfx's certificates (its own, and any chain it carries) beside the system's CAs: a
    # self-signed certificate is its own root, and a bought one's root is among the system's.
    # (-legacy: a .pfx exported by older Windows is encrypted with RC2, which OpenSSL 3 reads only so.)
    openssl pkcs12 -in "$pfx" -passin "file:$password_file" -nokeys -out "$scratch/ca.pem" \
      2>/dev/null ||
      openssl pkcs12 -legacy -in "$pfx" -passin "file:$password_file" -nokeys \
        -out "$scratch/ca.pem" ||
      fail "the certificates of $pfx can't be read with the password in $password_file"
    if [[ -f /etc/ssl/certs/ca-certificates.crt ]]; then
      cat /etc/ssl/certs/ca-certificates.crt >>"$scratch/ca.pem"
    fi
    verify_files "$scratch/ca.pem" "$@"
    ;;
  *) usage ;;
esac
