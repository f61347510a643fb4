#!/usr/bin/env bash
# The carving tools the comparison runs (PhotoRec, foremost, scalpel) and the tools that make
# sample files of the carved types for bench/make_carve_image.sh. Needs root.
#   bench/install-carve-tools.sh
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "install-carve-tools.sh: needs root" >&2; exit 1; }
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  testdisk foremost scalpel jq \
  p7zip-full zip gzip tar xz-utils gcab jlha-utils fp-utils \
  libreoffice-writer libreoffice-calc libreoffice-impress libreoffice-draw \
  ffmpeg sox lame ghostscript epstool imagemagick python3-ezdxf assimp-utils fonts-dejavu-core
