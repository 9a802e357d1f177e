#!/bin/sh
# Installs the Debian packages the build, the demo and the tests need,
# only those that are missing.
set -eu
PKGS="cmake ninja-build g++ python3-dev python3-pytest python3-pandas swig \
libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libexpat1-dev libicu-dev \
unicode-data libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q $missing
