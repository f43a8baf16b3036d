#!/usr/bin/env bash
# Installs what the side-by-side benchmark needs on Debian 12: the readers it compares with
# (Evince, Foliate), the packages whose documents become its test books, and the tools that
# build those books and the screen watcher. Idempotent; not part of the regular build.
set -euo pipefail

packages=(
  evince foliate
  xvfb openbox xdotool x11-utils imagemagick qpdf poppler-utils unzip python3
  dbus at-spi2-core gcc libx11-dev libxtst-dev pkg-config libwebkit2gtk-4.1-dev webkit2gtk-driver
  valgrind lilypond-doc-pdf r-doc-pdf live-manual-epub ubuntu-packaging-guide-epub
  nettle-dev zlib1g-dev gnucobol3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # another install may hold the package lock: wait for it
  for _ in $(seq 1 60); do
    if $SUDO apt-get update -q && $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
      exit 0
    fi
    echo "apt-get failed (lock held?); retrying in 10 s" >&2
    sleep 10
  done
  exit 1
fi
