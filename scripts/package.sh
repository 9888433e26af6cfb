#!/usr/bin/env bash
# Builds the suite's Debian packages (debian/) into one folder and checks them with lintian.
#   bash scripts/package.sh [FOLDER] [--arch ARCH]     (default: build-deb/ in the checkout)
# The committed and the changed files of the checkout (not the ignored ones) are copied to
# FOLDER/source and built there with dpkg-buildpackage -us -uc -b, so the checkout stays clean
# and the results (.deb, .buildinfo, .changes) land in FOLDER. The package build runs no tests.
# --arch cross-builds the packages of another architecture (arm64: scripts/install-deps.sh
# --arm64 installs what that needs) with the profiles that leave out norva-emu and the SoapySDR
# module, whose -dev packages this machine has for its own architecture only.
# NORVA_PACKAGE_JOBS (default 2) sets the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=build-deb
cross=()
while (($#)); do
  case $1 in
    --arch)
      [ $# -ge 2 ] || { echo "--arch needs an architecture" >&2; exit 2; }
      cross=(-a"$2" -Pcross,pkg.norva-suite.noemu,pkg.norva-suite.nosoapysdr)
      shift 2 ;;
    -*) echo "usage: $0 [FOLDER] [--arch ARCH]" >&2; exit 2 ;;
    *) folder=$1; shift ;;
  esac
done
out=$(realpath -m "$folder")
jobs=${NORVA_PACKAGE_JOBS:-2}

rm -rf "$out"
mkdir -p "$out/source"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$out/source"

# debhelper gives the build a HOME of its own; the compiler cache stays the user's.
if command -v ccache >/dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_DIR
fi

# No -dbgsym packages: the tests install every package of the folder, and they do not need them.
(cd "$out/source" && DEB_BUILD_OPTIONS="noautodbgsym ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b -j"$jobs" "${cross[@]}")
rm -rf "$out/source"

echo "== lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$out"/*.deb
ls -1 "$out"/*.deb
