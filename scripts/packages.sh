# The Debian packages each script needs; sourced by the scripts beside it.
# What building the Debian packages (the reference included) and checking them takes.
PACKAGE_PACKAGES="dpkg-dev file help2man lintian doxygen"
BUILD_PACKAGES="cmake make g++ pkg-config qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev zlib1g-dev libsodium-dev libola-dev"
# The same build on Qt 6, which the test command runs as well (the packages stay on Qt 5: README says why).
QT6_BUILD_PACKAGES="qt6-base-dev qt6-base-dev-tools qt6-serialport-dev"
TEST_PACKAGES="$BUILD_PACKAGES $QT6_BUILD_PACKAGES qt6-base-private-dev qtbase5-private-dev iproute2 util-linux ola tshark clang libclang-rt-14-dev python3 python3-pytest python3-pip python3-setuptools $PACKAGE_PACKAGES"
SCREENSHOT_PACKAGES="$BUILD_PACKAGES xvfb xauth x11-apps xdotool imagemagick iproute2 util-linux"
# What scripts/pace-at-receiver.sh runs: a receiver that stamps each packet (tshark) and a load for the CPUs.
PACE_PACKAGES="tshark stress-ng iproute2 util-linux coreutils python3"
