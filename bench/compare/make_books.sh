#!/usr/bin/env bash
# Builds the benchmark's books into OUT (first argument) from documents Debian packages ship
# (bench/install-peers.sh installs them):
#   text.pdf   the Valgrind manual, 1.4 MB, 397 pages
#   big.pdf    about 110 MB, 7,903 pages: the LilyPond and R manuals and a few other PDFs joined
#              with qpdf (the notation manual twice, as two files, so their objects stay apart)
#   guide.epub the Ubuntu packaging guide, 1.2 MB
#   book.epub  the Debian Live manual, 120 KB; floor/ holds it unpacked and floor.path names its
#              first spine page, which the bare WebKitGTK window shows
#   mixed/     73 books of every kind for the memory walk: 15 pictures up to 5120x2880, 32 text
#              files (Debian's copyright texts and a few in Hebrew, Arabic and Japanese), the 24
#              PDFs of parts/ and the two EPUBs
# Does nothing when OUT already holds them all.
set -euo pipefail
out="${1:?usage: make_books.sh OUT}"
mkdir -p "$out/parts"
cd "$out"
[ -s big.pdf ] && [ -s text.pdf ] && [ -s guide.epub ] && [ -s floor.path ] && [ -s mixed/.done ] && exit 0

unpack() { case "$1" in *.gz) zcat "$1" > "$2" ;; *) cp "$1" "$2" ;; esac; }

if ! { [ -s big.pdf ] && [ -s text.pdf ] && [ -s guide.epub ] && [ -s floor.path ]; }; then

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
fi

rm -rf mixed && mkdir mixed
n=0
picture() { n=$((n + 1)); convert -size "$1" "$2" -quality 90 "mixed/$(printf '%02d' $n)-picture-$1.$3"; }
for k in 1 2 3 4 5; do picture 5120x2880 "gradient:#$((k * 17))3366-#ffcc$((k * 11))" jpg; done
for k in 1 2 3; do picture 5120x2880 "plasma:fractal" png; done
for k in 1 2 3 4; do picture 3000x4000 "gradient:#22$((k * 19))88-#ee99$((k * 13))" jpg; done
for k in 1 2 3; do picture 1920x1080 "plasma:fractal" jpg; done
find /usr/share/doc -maxdepth 2 -name copyright -size +8k | sort | head -29 | while read -r f; do
  d=$(basename "$(dirname "$f")"); cp "$f" "mixed/text-$d.txt"
done
python3 - mixed <<'PY'
import sys
lines = {"hebrew": "עטלף אבק נס דרך מזגן שהתפוצץ כי חם. ", "arabic": "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر. ",
         "japanese": "いろはにほへと ちりぬるを わかよたれそ つねならむ。"}
for name, line in lines.items():
    open(f"{sys.argv[1]}/text-{name}.txt", "w", encoding="utf-8").write("\n".join(line * 6 for _ in range(400)))
PY
for f in parts/*.pdf; do ln -sf "../$f" "mixed/$(basename "$f")"; done
ln -sf ../guide.epub mixed/guide.epub; ln -sf ../book.epub mixed/book.epub
echo "$(ls mixed | wc -l)" > mixed/.done
ls -l text.pdf big.pdf guide.epub book.epub; echo "mixed: $(cat mixed/.done) books"
