#!/bin/sh
# orvelan is built as an integrator builds: it includes the installed public headers alone and links the shared
# library, not the layers inside it.
set -eu
program="$1"
sources="$2"
if grep -n '#include "\(client\|protocol\|device\)/' "$sources"/*.cpp "$sources"/*.h; then
    echo "orvelan includes the library's private headers (above)"
    exit 1
fi
readelf -d "$program" | grep -q 'NEEDED.*\[liborvelan-devkit\.so\.1\]' || { echo "orvelan does not link liborvelan-devkit.so.1"; exit 1; }
# Had it linked the layers' archives, their classes would be in the program itself.
if nm -C "$program" | grep -q ' [TW] orvelan::DeviceClient::'; then
    echo "orvelan holds a copy of the client layer"
    exit 1
fi
echo "orvelan: public headers only, liborvelan-devkit.so.1 linked"
