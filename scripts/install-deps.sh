#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the program need.
# Idempotent: only missing packages are installed; the package lists are refreshed
# only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libxlsxwriter-dev libzip-dev zlib1g-dev libjpeg-dev
  libboost-dev libboost-stacktrace-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  unzip locales
)
if [ "${1:-}" = "--ui" ]; then
  # Needed only to run the program on a real display or to take screenshots.
  packages+=(qt6-qpa-plugins fonts-dejavu-core)
fi
if [ "${1:-}" = "--test" ]; then
  # Peers that tests and benchmarks compare against: OpenCV's projective map and warp,
  # and the zip command.
  packages+=(libopencv-dev zip)
fi
if [ "${1:-}" = "--fuzz" ]; then
  # The fuzz harnesses: clang with libFuzzer and the sanitizer runtimes.
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
