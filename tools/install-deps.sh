#!/usr/bin/env bash
# Installs the Debian packages the program and its tests need, skipping what is
# already there. Runs as root on Debian 12 (or through sudo when available).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config lld
  # libraries
  qtbase5-dev qtbase5-dev-tools
  libboost-dev libboost-system-dev
  libopencv-dev
  libhidapi-dev libusb-1.0-0-dev
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev
  libspdlog-dev libfmt-dev
  gsoap libgsoap-dev
  libconcurrentqueue-dev
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth umockdev libumockdev-dev fonts-wqy-microhei trayer xdotool imagemagick
  curl openssl python3 libxml2-dev
  clang libclang-rt-14-dev llvm wrk
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
