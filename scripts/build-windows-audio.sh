#!/usr/bin/env bash
# Builds the Windows prefix of the libraries ondravel-decode reads and
# analyses recordings with: FFTW 3 in single precision, libsndfile and
# libsoxr, all static, cross-compiled with mingw-w64 from Debian's source
# packages of the same versions as the host's libfftw3-dev, libsndfile1-dev
# and libsoxr-dev. libsndfile
# has no external codecs, so WAV, AIFF, AU, CAF and its other built-in
# formats only, and nothing but the C runtime to ship beside the program.
# The prefix sits beside the Qt one (scripts/build-windows-qt.sh) under its
# own key, so a change here never rebuilds Qt. Cached and reused like it;
# prints the prefix's path as its last line.
# Usage: build-windows-audio.sh
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

scripts/install-deps.sh windows

upstream() { local v=${1#*:}; v=${v%-*}; echo "${v%+*}"; }
# Source versions, not binary ones: a binNMU'd binary has no source of its
# own version.
fftw_source_version=$(dpkg-query -W -f='${source:Version}' libfftw3-dev)
sndfile_source_version=$(dpkg-query -W -f='${source:Version}' libsndfile1-dev)
soxr_source_version=$(dpkg-query -W -f='${source:Version}' libsoxr-dev)
fftw_version=$(upstream "$fftw_source_version")
sndfile_version=$(upstream "$sndfile_source_version")
soxr_version=$(upstream "$soxr_source_version")

# FFTW with SSE2 codelets, which every x86-64 CPU runs. AVX ones add
# 0.7 MB to ondravel-decode.exe, for FFTs that take a small part of its
# time, and took the ZIP over its 12 MB budget.
# Its flags for gcc, but tuned for no CPU in particular: left to itself it
# tunes for the machine that builds. mingw-w64 offers none of the aligned
# allocators FFTW's configure looks for, and without one FFTW does not
# compile: hence its own.
fftw_options=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix
              "CFLAGS=-O3 -fomit-frame-pointer -mtune=generic -fstrict-aliasing -fno-schedule-insns"
              --enable-float --enable-sse2 --with-our-malloc
              --enable-static --disable-shared --disable-fortran --disable-doc)
sndfile_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
                 -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_EXPERIMENTAL=OFF
                 -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF
                 -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF)
# Without OpenMP, which would need libgomp's DLL beside the program for
# threads the demodulator never asks for. The 64-bit SIMD engine is
# compiled with -mavx, and gcc cannot align AVX spills on the Windows
# stack; it serves only precisions above the 20 bits used here.
soxr_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DWITH_CR64S=OFF
              -DWITH_LSR_BINDINGS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_DEV_TRACE=OFF)
toolchain=$project/cmake/mingw-w64-x86_64.cmake

# The Debian revisions are in the key though not in the name: a security
# upload keeps the upstream version but changes the code.
recipe=$( (printf '%s\n' "$fftw_source_version" "$sndfile_source_version" "$soxr_source_version" \
             "${fftw_options[@]}" "${sndfile_options[@]}" "${soxr_options[@]}"; cat "$toolchain") |
           sha256sum | cut -c1-10)
cache=${ONDRAVEL_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ondravel-cw-decoder}
prefix=$cache/windows-audio-fftw-$fftw_version-sndfile-$sndfile_version-soxr-$soxr_version-$recipe

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-audio-$fftw_version-$sndfile_version-$soxr_version-$recipe
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
log=$work/build.log
started=$(date +%s)
step() { printf '[windows-audio %s, %ds] %s\n' "$1" $(($(date +%s) - started)) "$2" >&2; }
fail() {
  echo "build-windows-audio.sh: $1 failed; the last lines of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
quietly() { local what=$1; shift; "$@" >>"$log" 2>&1 </dev/null || fail "$what"; }

# 1. Sources, fetched as scripts/build-windows-qt.sh does: a private apt
# source list and state, and apt-helper checking each file against the
# SHA-256 in the signed Sources index.
step 1/7 "fetching the sources of fftw3 $fftw_source_version, libsndfile $sndfile_source_version and libsoxr $soxr_source_version"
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
apt-get "${apt_options[@]}" update >>"$log" 2>&1 </dev/null ||
  echo "build-windows-audio.sh: some source indexes could not be read (see $log)" >&2
apt-get "${apt_options[@]}" source --print-uris \
  "fftw3=$fftw_source_version" "libsndfile=$sndfile_source_version" "libsoxr=$soxr_source_version" \
  2>>"$log" >"$work/uris" \
  || fail "finding the source packages"
# Unlike Qt's, the Debian tarball is fetched too: libsndfile's carries
# security fixes to formats built here (MAT4's header, for one), and a
# reader of untrusted recordings wants them.
download() {
  local package=$1 kind=$2 uri file size hash
  read -r uri file size hash < <(grep -E "'[^']*/${package}_[^']*\.${kind}\.tar\.[a-z]+'" "$work/uris")
  [ -n "${file:-}" ] || fail "finding the $package $kind tarball"
  quietly "downloading $file" /usr/lib/apt/apt-helper download-file "${uri//\'/}" "$work/$file" "$hash"
  echo "$work/$file"
}
unpack() {
  local package=$1 dir=$work/$1 orig debian name options
  orig=$(download "$package" orig)
  debian=$(download "$package" debian)
  mkdir -p "$dir"
  tar -xf "$orig" -C "$dir" --strip-components=1
  tar -xf "$debian" -C "$dir"
  [ -f "$dir/debian/patches/series" ] || return 0
  while read -r name options; do
    [[ -z $name || $name == \#* ]] && continue
    quietly "applying $package's $name" patch -d "$dir" -N ${options:--p1} -i "debian/patches/$name"
  done <"$dir/debian/patches/series"
}
unpack fftw3
unpack libsndfile
unpack libsoxr

# 2-4. FFTW with its own autotools build. Only the library's directories are
# built: the bench, tools and tests are programs the prefix has no use for.
step 2/7 "configuring fftw $fftw_version"
(cd "$work/fftw3" && quietly "fftw configure" ./configure --prefix="$prefix" "${fftw_options[@]}")
step 3/7 "building fftw with $jobs jobs"
for dir in support kernel simd-support dft rdft reodft api; do
  step 3/7 "fftw: $dir"
  quietly "fftw build in $dir" make -j"$jobs" -C "$work/fftw3/$dir"
done
step 4/7 "linking and installing fftw"
quietly "fftw link" make -C "$work/fftw3" libfftw3f.la fftw3f.pc
quietly "fftw install" make -C "$work/fftw3" install-libLTLIBRARIES install-pkgconfigDATA
quietly "fftw install" make -C "$work/fftw3/api" install-includeHEADERS
# libtool's archive records the path it was installed to, and nothing that
# builds against the prefix uses libtool.
rm -f "$prefix/lib/libfftw3f.la"

# 5. libsndfile with its CMake build and the project's toolchain.
step 5/7 "configuring and building libsndfile $sndfile_version"
quietly "libsndfile configure" cmake -S "$work/libsndfile" -B "$work/libsndfile-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${sndfile_options[@]}"
quietly "libsndfile build" cmake --build "$work/libsndfile-build" -j"$jobs"
quietly "libsndfile install" cmake --install "$work/libsndfile-build"

# 6. libsoxr likewise.
step 6/7 "configuring and building libsoxr $soxr_version"
quietly "libsoxr configure" cmake -S "$work/libsoxr" -B "$work/libsoxr-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${soxr_options[@]}"
quietly "libsoxr build" cmake --build "$work/libsoxr-build" -j"$jobs"
quietly "libsoxr install" cmake --install "$work/libsoxr-build"
# Its build writes soxr.pc for every system but Windows.
cat >"$prefix/lib/pkgconfig/soxr.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: $soxr_version
Libs: -L\${libdir} -lsoxr
Cflags: -I\${includedir}
EOF

# 7. Relative to the .pc files, so the prefix still works after a move.
step 7/7 "finishing $prefix"
for pc in fftw3f sndfile soxr; do
  [ -f "$prefix/lib/pkgconfig/$pc.pc" ] || fail "installing $pc.pc"
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix/lib/pkgconfig/$pc.pc"
done
touch "$prefix/.complete"
rm -rf "$work"
step done "$(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
