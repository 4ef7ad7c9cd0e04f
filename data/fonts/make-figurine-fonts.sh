#!/bin/sh
# Cuts the chess signs (U+2654..U+265F) out of three free typefaces shipped by Debian, one small
# WOFF file per figurine family. Run again after a font package update; see README.md for licences.
#   apt-get install fonts-freefont-ttf fonts-dejavu-core fonts-noto-core python3-fonttools
set -eu
cd "$(dirname "$0")"
cut() {
  /usr/bin/python3 -m fontTools.subset "$1" --unicodes=U+2654-265F --flavor=woff \
    --layout-features='' --no-hinting --desubroutinize --output-file="$2"
}
cut /usr/share/fonts/truetype/freefont/FreeSerif.ttf figurines-serif.woff
cut /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf figurines-sans.woff
cut /usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf figurines-noto.woff
