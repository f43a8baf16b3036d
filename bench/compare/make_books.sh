#!/usr/bin/env bash
# Builds the benchmark's books into OUT (first argument) from documents Debian packages ship
# (bench/install-peers.sh installs them):
#   text.pdf   the Valgrind manual, 1.4 MB, 397 pages
#   big.pdf    about 110 MB, 7,903 pages: the LilyPond and R manuals and a few other PDFs joined
#              with qpdf (the notation manual twice, as two files, so their objects stay apart)
#   guide.epub the Ubuntu packaging guide, 1.2 MB
#   book.epub  the Debian Live manual, 120 KB; floor/ holds it unpacked and floor.path names its
#              first spine page, which the bare WebKitGTK window shows
# Does nothing when OUT already holds them all.
set -euo pipefail
out="${1:?usage: make_books.sh OUT}"
mkdir -p "$out/parts"
cd "$out"
[ -s big.pdf ] && [ -s text.pdf ] && [ -s guide.epub ] && [ -s floor.path ] && exit 0

unpack() { case "$1" in *.gz) zcat "$1" > "$2" ;; *) cp "$1" "$2" ;; esac; }

unpack /usr/share/doc/valgrind/valgrind_manual.pdf.gz text.pdf

lily=/usr/share/doc/lilypond/html/Documentation
rman=/usr/share/R/doc/manual
parts=()
n=0
for f in $lily/notation.pdf $lily/snippets.pdf $lily/learning.pdf $lily/internals.pdf $lily/web.pdf \
         $lily/essay.pdf $lily/music-glossary.pdf $lily/contributor.pdf $lily/changes.pdf $lily/usage.pdf \
         $lily/extending.pdf $rman/refman.pdf $rman/R-exts.pdf $rman/R-intro.pdf $rman/R-admin.pdf \
         $rman/R-ints.pdf $rman/R-lang.pdf $rman/R-FAQ.pdf $rman/R-data.pdf \
         /usr/share/doc/valgrind/valgrind_manual.pdf.gz /usr/share/doc/nettle-dev/nettle.pdf.gz \
         /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz /usr/share/doc/gnucobol3/gnucobol.pdf.gz \
         $lily/notation.pdf; do
  n=$((n + 1))
  part=$(printf 'parts/%02d-%s' "$n" "$(basename "${f%.gz}")")
  unpack "$f" "$part"
  parts+=("$part")
done
qpdf --empty --pages "${parts[@]}" -- big.pdf

cp /usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub guide.epub
cp /usr/share/doc/live-manual/epub/live-manual.en.epub book.epub
rm -rf floor && mkdir floor && (cd floor && unzip -q ../book.epub)
python3 - floor > floor.path <<'PY'
import os, re, sys
root = sys.argv[1]
opf = re.search(r'full-path="([^"]+)"', open(os.path.join(root, "META-INF/container.xml")).read()).group(1)
text = open(os.path.join(root, opf)).read()
first = re.search(r'<itemref[^>]*idref="([^"]+)"', text).group(1)
item = next(m.group(0) for m in re.finditer(r'<item\b[^>]*>', text) if f'id="{first}"' in m.group(0))
print(os.path.join(os.path.dirname(opf), re.search(r'href="([^"]+)"', item).group(1)))
PY
ls -l text.pdf big.pdf guide.epub book.epub
