#!/usr/bin/env bash
# Builds the Windows prefix of the libraries ondravel-decode reads, analyses
# and hears recordings with: FFTW 3 in single precision, libsndfile with the
# Xiph codecs (libogg, libvorbis, libFLAC, libopus), libsoxr and PortAudio
# with its WASAPI and MME host APIs, all static, cross-compiled with
# mingw-w64 from Debian's source packages (Debian's patches applied) of the
# same versions as the host's -dev packages. libsndfile so reads OGG Vorbis,
# FLAC and Opus as on Linux, and nothing but the C runtime ships beside the
# program. Its own patches, in scripts/windows-audio-patches/, follow
# Debian's. Every .pc file's private dependencies are for static linking:
# the program's build asks pkg-config with --static.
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
ogg_source_version=$(dpkg-query -W -f='${source:Version}' libogg-dev)
vorbis_source_version=$(dpkg-query -W -f='${source:Version}' libvorbis-dev)
flac_source_version=$(dpkg-query -W -f='${source:Version}' libflac-dev)
opus_source_version=$(dpkg-query -W -f='${source:Version}' libopus-dev)
portaudio_source_version=$(dpkg-query -W -f='${source:Version}' portaudio19-dev)
fftw_version=$(upstream "$fftw_source_version")
sndfile_version=$(upstream "$sndfile_source_version")
soxr_version=$(upstream "$soxr_source_version")
portaudio_version=$(upstream "$portaudio_source_version")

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
# The codecs' libraries: only the libraries, with neither programs nor
# documents. mingw-w64 keeps its stack protector and fortified string
# functions in libssp, a DLL more to ship, so neither is asked for.
xiph_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
ogg_options=(-DINSTALL_DOCS=OFF)
flac_options=(-DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF
              -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF)
# Opus 1.3.1's CMake build needs a file its release lacks: autotools.
opus_options=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix CPPFLAGS=-D_FORTIFY_SOURCE=0
              --enable-static --disable-shared --disable-doc --disable-extra-programs
              --disable-dependency-tracking)
# Only the autotools build of PortAudio 19.6 offers WASAPI with MinGW.
portaudio_options=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix
                   --enable-static --disable-shared --with-winapi=wmme,wasapi)
# The codecs are static too, and libFLAC's header marks its functions as
# imported from a DLL unless told otherwise.
sndfile_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS=-DFLAC__NO_DLL
                 -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DENABLE_EXPERIMENTAL=OFF
                 -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF
                 -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF)
# Without OpenMP, which would need libgomp's DLL beside the program for
# threads the demodulator never asks for. The 64-bit SIMD engine is
# compiled with -mavx, and gcc cannot align AVX spills on the Windows
# stack; it serves only precisions above the 20 bits used here.
soxr_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DWITH_CR64S=OFF
              -DWITH_LSR_BINDINGS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_DEV_TRACE=OFF)
toolchain=$project/cmake/mingw-w64-x86_64.cmake
patches=$project/scripts/windows-audio-patches

# The Debian revisions are in the key though not in the name: a security
# upload keeps the upstream version but changes the code. So are the other
# libraries' versions, and the project's patches.
recipe=$( (printf '%s\n' "$fftw_source_version" "$sndfile_source_version" "$soxr_source_version" \
             "$ogg_source_version" "$vorbis_source_version" "$flac_source_version" "$opus_source_version" \
             "$portaudio_source_version" "${fftw_options[@]}" "${sndfile_options[@]}" "${soxr_options[@]}" \
             "${xiph_options[@]}" "${ogg_options[@]}" "${flac_options[@]}" "${opus_options[@]}" \
             "${portaudio_options[@]}"; cat "$toolchain" "$patches"/*.patch) |
           sha256sum | cut -c1-10)
cache=${ONDRAVEL_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ondravel-cw-decoder}
prefix=$cache/windows-audio-sndfile-$sndfile_version-xiph-portaudio-$portaudio_version-$recipe

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-audio-$sndfile_version-$portaudio_version-$recipe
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
step 1/12 "fetching the sources of fftw3 $fftw_source_version, libsndfile $sndfile_source_version, libsoxr $soxr_source_version, libogg $ogg_source_version, libvorbis $vorbis_source_version, flac $flac_source_version, opus $opus_source_version and portaudio19 $portaudio_source_version"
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
  "libogg=$ogg_source_version" "libvorbis=$vorbis_source_version" "flac=$flac_source_version" \
  "opus=$opus_source_version" "portaudio19=$portaudio_source_version" \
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
for package in fftw3 libsndfile libsoxr libogg libvorbis flac opus portaudio19; do
  unpack "$package"
done
for patch in "$patches"/*.patch; do
  name=$(basename "$patch")
  quietly "applying $name" patch -d "$work/${name%%-*}" -N -p1 -i "$patch"
done

# 2-4. FFTW with its own autotools build. Only the library's directories are
# built: the bench, tools and tests are programs the prefix has no use for.
step 2/12 "configuring fftw $fftw_version"
(cd "$work/fftw3" && quietly "fftw configure" ./configure --prefix="$prefix" "${fftw_options[@]}")
step 3/12 "building fftw with $jobs jobs"
for dir in support kernel simd-support dft rdft reodft api; do
  step 3/12 "fftw: $dir"
  quietly "fftw build in $dir" make -j"$jobs" -C "$work/fftw3/$dir"
done
step 4/12 "linking and installing fftw"
quietly "fftw link" make -C "$work/fftw3" libfftw3f.la fftw3f.pc
quietly "fftw install" make -C "$work/fftw3" install-libLTLIBRARIES install-pkgconfigDATA
quietly "fftw install" make -C "$work/fftw3/api" install-includeHEADERS

# 5-8. The codecs, each on the ones before it. TARGET "all" builds all a
# package's build makes.
cmake_library() {
  local package=$1 what=$2 target=$3
  shift 3
  quietly "$what configure" cmake -S "$work/$package" -B "$work/$package-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@"
  quietly "$what build" cmake --build "$work/$package-build" --target "$target" -j"$jobs"
  quietly "$what install" cmake --install "$work/$package-build"
}
step 5/12 "configuring and building libogg $ogg_source_version"
cmake_library libogg libogg all "${xiph_options[@]}" "${ogg_options[@]}"
step 6/12 "configuring and building libvorbis $vorbis_source_version"
cmake_library libvorbis libvorbis all "${xiph_options[@]}"
# The library alone: its build makes the programs' helper libraries and a
# benchmark whatever it is told.
step 7/12 "configuring and building libFLAC $flac_source_version"
cmake_library flac libFLAC FLAC "${xiph_options[@]}" "${flac_options[@]}"
step 8/12 "configuring and building libopus $opus_source_version"
(cd "$work/opus" && quietly "libopus configure" ./configure --prefix="$prefix" "${opus_options[@]}")
quietly "libopus build" make -j"$jobs" -C "$work/opus" libopus.la
quietly "libopus install" make -C "$work/opus" install-libLTLIBRARIES install-pkgconfigDATA install-pkgincludeHEADERS

# 9. libsndfile with its CMake build and the project's toolchain.
step 9/12 "configuring and building libsndfile $sndfile_version with the codecs"
cmake_library libsndfile libsndfile all "${sndfile_options[@]}"

# 10. libsoxr likewise.
step 10/12 "configuring and building libsoxr $soxr_version"
cmake_library libsoxr libsoxr all "${soxr_options[@]}"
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

# 11. PortAudio, whose own build installs only the library, portaudio.h
# and its .pc file.
step 11/12 "configuring and building PortAudio $portaudio_version"
(cd "$work/portaudio19" && quietly "PortAudio configure" ./configure --prefix="$prefix" "${portaudio_options[@]}")
quietly "PortAudio build" make -j"$jobs" -C "$work/portaudio19" lib/libportaudio.la
quietly "PortAudio install" make -C "$work/portaudio19" install

# Relative to the .pc files, so the prefix still works after a move. libtool's
# archives record the path they were installed to, and nothing that builds
# against the prefix uses libtool.
step 12/12 "finishing $prefix"
rm -f "$prefix"/lib/*.la
for pc in fftw3f sndfile soxr ogg vorbis vorbisenc vorbisfile flac opus portaudio-2.0; do
  [ -f "$prefix/lib/pkgconfig/$pc.pc" ] || fail "installing $pc.pc"
  sed -i "s|^prefix=.*|prefix=\${pcfiledir}/../..|; s|$prefix|\${prefix}|g" "$prefix/lib/pkgconfig/$pc.pc"
done
touch "$prefix/.complete"
rm -rf "$work"
step done "$(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
