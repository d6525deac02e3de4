#!/bin/sh
# Installs the build into a temporary prefix, then builds the embedding
# example against the installed copy, once with pkg-config and once with
# CMake's find_package, runs both on the example song, and checks that their
# WAV files equal the command line's byte for byte. Also checks that the
# shared library exports the C API and nothing else.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/brindlecast-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
song=$source/examples/brindle_showcase.a2t

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(find "$prefix" -name libbrindlecast.so -printf '%h\n' | head -n 1)
test -n "$libdir" || { echo "no libbrindlecast.so installed"; exit 1; }
test -f "$prefix/include/brindlecast/brindlecast.h" || { echo "no header installed"; exit 1; }
for installed in bin/brindlecast-cli bin/brindlecast share/applications/brindlecast.desktop \
                 share/man/man1/brindlecast-cli.1 share/bash-completion/completions/brindlecast-cli; do
  test -f "$prefix/$installed" || { echo "not installed: $installed"; exit 1; }
done

# Only the C API is visible.
others=$(nm -D --defined-only "$libdir/libbrindlecast.so" | awk '{print $3}' | grep -v '^brindlecast_' || true)
if [ -n "$others" ]; then
  echo "libbrindlecast.so exports more than the C API:"
  echo "$others" | head -n 20
  exit 1
fi

"$prefix/bin/brindlecast-cli" --quiet "$song" "$work/cli.wav"

# pkg-config
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
cc -std=c11 -o "$work/embed-pc" "$source/examples/embed/embed.c" $(pkg-config --cflags --libs brindlecast) \
  -Wl,-rpath,"$libdir"
"$work/embed-pc" "$song" "$work/embed-pc.wav"
cmp "$work/cli.wav" "$work/embed-pc.wav"

# find_package
cmake -S "$source/examples/embed" -B "$work/embed-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >"$work/embed-configure.log"
cmake --build "$work/embed-build" >"$work/embed-build.log"
"$work/embed-build/embed" "$song" "$work/embed-cmake.wav"
cmp "$work/cli.wav" "$work/embed-cmake.wav"
echo "installed library: pkg-config and find_package builds write the command line's WAV"
