#!/bin/sh
# Installs the Debian packages the build, the demo, the tests, the fuzz
# targets and the benchmark need, only those that are missing, without
# their recommendations (python3-pandas alone recommends about a hundred
# packages that nothing here uses). A recommendation that is needed is
# named here: ca-certificates (the system's trust store, which the HTTP
# stand-in's TLS tests verify against); clang's libFuzzer runtime is added
# below when missing.
set -eu
PKGS="cmake ninja-build g++ python3-dev python3-pytest python3-pytest-timeout python3-pandas swig \
libssl-dev libcurl4-openssl-dev nlohmann-json3-dev rapidjson-dev libexpat1-dev libicu-dev \
unicode-data libgtest-dev libgmock-dev libbenchmark-dev clang openssl ca-certificates"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
# Whether clang finds its libFuzzer runtime.
has_fuzzer_runtime() {
  command -v clang >/dev/null 2>&1 || return 1
  rt=$(clang -print-runtime-dir 2>/dev/null) || return 1
  ls "$rt"/libclang_rt.fuzzer* >/dev/null 2>&1
}
# Whether the apt lists offer a package to install.
available() {
  apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [^(]'
}
# The package of clang's libFuzzer and sanitizer runtimes: the unversioned
# one where Debian has it, else the one matching the installed clang or the
# one the clang package brings; nothing where clang's own packages hold them.
runtime_package() {
  if available libclang-rt-dev; then
    echo libclang-rt-dev
    return
  fi
  v=""
  if command -v clang >/dev/null 2>&1; then
    v=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  fi
  if [ -z "$v" ]; then
    v=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  if [ -n "$v" ] && available "libclang-rt-$v-dev"; then
    echo "libclang-rt-$v-dev"
  fi
}

missing=""
for p in $PKGS; do
  installed "$p" || missing="$missing $p"
done
runtime_missing=0
has_fuzzer_runtime || runtime_missing=1
[ -z "$missing" ] && [ $runtime_missing -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
[ $runtime_missing -eq 1 ] && missing="$missing $(runtime_package)"
# shellcheck disable=SC2086 # one word per package
$SUDO apt-get install -y -q --no-install-recommends $missing
