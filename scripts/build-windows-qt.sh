#!/usr/bin/env bash
# Builds the Windows prefix the Windows program is built against: Qt's
# qtbase cross-compiled with mingw-w64 from Debian's source package of the
# same version as the host's Qt 6 (whose moc, rcc and uic it uses), and
# pixman as a static library. The prefix is cached per version and reused,
# so only the first run on a machine pays for it (about 16 minutes on two
# cores). Prints the prefix's path as its last line.
# Usage: build-windows-qt.sh
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

scripts/install-deps.sh windows

upstream() { local v=${1#*:}; v=${v%-*}; echo "${v%+*}"; }
qt_source_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
pixman_source_version=$(dpkg-query -W -f='${Version}' libpixman-1-dev)
qt_version=$(upstream "$qt_source_version")
pixman_version=$(upstream "$pixman_source_version")

pixman_options=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix
                --enable-static --disable-shared --disable-gtk --disable-libpng --disable-openmp)
# qtbase is configured with only what the program and its tests use; Qt's
# bundled zlib, libjpeg, libpng, pcre2, harfbuzz, freetype and
# double-conversion serve.
# Two options keep Qt 6.4 buildable without OpenGL and Direct2D:
# - INPUT_opengl=no: with only FEATURE_opengl off, dynamic GL stays on and
#   the windows plugin's qwindowswindow.cpp does not compile;
# - directwrite3 off: its font database is compiled into QtGui only with
#   Direct2D, but the windows plugin refers to it whenever directwrite3 is
#   on, so qwindows.dll does not link. The plugin's default GDI font
#   database is the one used anyway.
# Tablet support is off since Debian's source lacks the wintab headers.
qt_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_QMAKE_TARGET_MKSPEC=win32-g++
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
            -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
            -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF
            -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF
            -DFEATURE_directwrite3=OFF -DFEATURE_icu=OFF -DFEATURE_tabletevent=OFF
            -DFEATURE_system_zlib=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_png=OFF
            -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
            -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF)
toolchain=$project/cmake/mingw-w64-x86_64.cmake

# The recipe (the options and the toolchain file) is part of the key, so
# changing it builds a new prefix instead of reusing a stale one.
recipe=$( (printf '%s\n' "${pixman_options[@]}" "${qt_options[@]}"; cat "$toolchain") | sha256sum | cut -c1-10)
cache=${ONDRAVEL_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ondravel-cw-decoder}
prefix=$cache/windows-qt-$qt_version-pixman-$pixman_version-$recipe

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-$qt_version-$pixman_version-$recipe
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
log=$work/build.log
started=$(date +%s)
step() { printf '[windows-qt %s, %ds] %s\n' "$1" $(($(date +%s) - started)) "$2" >&2; }
fail() {
  echo "build-windows-qt.sh: $1 failed; the last lines of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
# Long quiet commands go to the log; only progress reaches the terminal.
quietly() { local what=$1; shift; "$@" >>"$log" 2>&1 </dev/null || fail "$what"; }

# 1. Sources: apt with a private source list and state, so the machine's apt
# configuration is left as it was. Only the upstream tarballs are used (the
# Debian patches are for Debian's Linux build); apt-helper checks each
# against the SHA-256 in the signed Sources index.
step 1/6 "fetching the sources of qt6-base $qt_source_version and pixman $pixman_source_version"
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources"
for list in /etc/apt/sources.list.d/*.sources; do
  [ -e "$list" ] && sed -E 's/^Types:.*$/Types: deb-src/' "$list" >"$apt_dir/sources/$(basename "$list")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -nE 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources/from-sources.list.list"
fi
apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
             -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
# A source that offers no source index (a third-party repository) makes
# update fail; what matters is that the two packages are found below.
apt-get "${apt_options[@]}" update >>"$log" 2>&1 </dev/null ||
  echo "build-windows-qt.sh: some source indexes could not be read (see $log)" >&2
apt-get "${apt_options[@]}" source --print-uris \
  "qt6-base=$qt_source_version" "pixman=$pixman_source_version" 2>>"$log" >"$work/uris" \
  || fail "finding the source packages"
download_orig() {
  local package=$1 uri file size hash
  read -r uri file size hash < <(grep -E "'[^']*/${package}_[^']*\.orig\.tar\.[a-z]+'" "$work/uris")
  [ -n "${file:-}" ] || fail "finding the $package source tarball"
  quietly "downloading $file" /usr/lib/apt/apt-helper download-file "${uri//\'/}" "$work/$file" "$hash"
  echo "$work/$file"
}
qt_tarball=$(download_orig qt6-base)
pixman_tarball=$(download_orig pixman)

# 2. pixman, static, with the mingw compiler.
step 2/6 "building pixman $pixman_version"
mkdir -p "$work/pixman"
tar -xf "$pixman_tarball" -C "$work/pixman" --strip-components=1
(
  cd "$work/pixman"
  quietly "pixman configure" ./configure --prefix="$prefix" "${pixman_options[@]}"
  quietly "pixman build" make -j"$jobs" -C pixman
  quietly "pixman install" make -C pixman install
  quietly "pixman install" make install-pkgconfigDATA
)
# Relative to the .pc file, so the prefix still works after a move.
sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix/lib/pkgconfig/pixman-1.pc"

# 3. Qt's sources.
step 3/6 "unpacking qtbase $qt_version"
mkdir -p "$work/qtbase"
tar -xf "$qt_tarball" -C "$work/qtbase" --strip-components=1

step 4/6 "configuring qtbase"
quietly "qtbase configure" cmake -S "$work/qtbase" -B "$work/qtbase-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_options[@]}"

# 5. Build, printing progress every 5 per cent.
step 5/6 "building qtbase with $jobs jobs"
set +e
cmake --build "$work/qtbase-build" -j"$jobs" 2>&1 </dev/null | tee -a "$log" | {
  shown=0
  while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    percent=$((100 * BASH_REMATCH[1] / BASH_REMATCH[2] / 5 * 5))
    if [ "$percent" -gt "$shown" ]; then
      shown=$percent
      step 5/6 "qtbase $percent% (${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} steps)"
    fi
  done
}
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || fail "qtbase build"

step 6/6 "installing into $prefix"
quietly "qtbase install" cmake --install "$work/qtbase-build"
touch "$prefix/.complete"
rm -rf "$work"
step done "$(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
