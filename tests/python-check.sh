#!/bin/sh
# The Python package as a user gets it: pip installs it from a copy of the tree (--no-build-isolation: Debian's
# setuptools, nothing from PyPI) into a scratch folder, and pytest runs its tests on that install against a fresh
# virtual interface. python-check.sh SOURCE_DIR LIBRARY VIRTUAL_INTERFACE
set -eu
source_dir="$1" library="$2" virtual_interface="$3"
# Debian's Python, which python3-pytest and python3-setuptools install into.
python=/usr/bin/python3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$source_dir/python" "$scratch/source"
"$python" -m pip install --quiet --no-build-isolation --no-deps --no-index --target "$scratch/site" "$scratch/source"
[ -f "$scratch/site/orvelan/py.typed" ] || { echo "FAIL: the install has no py.typed"; exit 1; }
cd "$scratch"
ORVELAN_DEVKIT_LIBRARY="$library" PYTHONPATH="$scratch/site" ORVELAN_SOURCE_DIR="$source_dir" \
    sh "$source_dir/tests/with-virtual-interface.sh" "$virtual_interface" \
    "$python" -m pytest -q -p no:cacheprovider "$scratch/source/tests"
