#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, skipping apt when all are
# already there.  Usage: install-deps.sh build|test|windows
set -euo pipefail

build_packages=(cmake g++ make pkg-config qt6-base-dev libgl-dev libpixman-1-dev fonts-dejavu-core xdg-utils
                libcli11-dev nlohmann-json3-dev libfftw3-dev libsndfile1-dev libsoxr-dev
                libflac-dev libvorbis-dev libopus-dev libogg-dev portaudio19-dev)
test_packages=(clang-14 libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
               xvfb xauth x11-utils xdotool dbus-x11 openbox
               dpkg-dev file desktop-file-utils appstream strace groff-base
               adwaita-qt6 multimon-ng
               sox libsox-fmt-base libsox-fmt-mp3 python3-matplotlib
               pulseaudio pulseaudio-utils libasound2-plugins parallel)
# The Windows prefixes (of the versions of the host's Qt, FFTW, libsndfile
# and its codecs, libsoxr and PortAudio), program and ZIP, and running them
# under wine; the host's synthesizer, sox and opusenc make the recordings in
# each format that the ZIP's decoder is given.
windows_packages=(cmake make ninja-build xz-utils patch pkg-config qt6-base-dev libcli11-dev nlohmann-json3-dev
                  libfftw3-dev libsndfile1-dev libsoxr-dev libogg-dev libvorbis-dev libflac-dev libopus-dev
                  portaudio19-dev
                  g++-mingw-w64-x86-64-posix wine wine64 unzip
                  xvfb xauth x11-utils xdotool imagemagick fonts-liberation2 fonts-dejavu-core
                  g++ libbenchmark-dev sox libsox-fmt-base opus-tools pulseaudio pulseaudio-utils)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  *) echo "usage: $0 build|test|windows" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
