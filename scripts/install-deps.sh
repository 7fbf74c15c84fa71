#!/usr/bin/env bash
# Installs the packages that building and testing pidmeter need, where they
# are missing. Debian or Ubuntu; run as root (or with sudo available).
set -euo pipefail

packages=()
command -v cmake >/dev/null || packages+=(cmake)
command -v g++ >/dev/null || packages+=(g++)
command -v make >/dev/null || packages+=(make)
[ -e /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -e /usr/include/linux/dvb/dmx.h ] || packages+=(linux-libc-dev)
# pidmeter-label's tests run it under BusyBox's sh and awk as a box has
# them, and under mawk and gawk.
command -v busybox >/dev/null || packages+=(busybox)
command -v mawk >/dev/null || packages+=(mawk)
command -v gawk >/dev/null || packages+=(gawk)
# The charmaps that pidmeter-map's character tables are made from and
# tested against.
[ -e /usr/share/i18n/charmaps/ISO_6937.gz ] || packages+=(locales)
# Debian's prometheus package: promtool lints pidmeter-serve's exposition
# in its end-to-end tests, and tests/prometheus runs the server itself.
{ command -v promtool >/dev/null && command -v prometheus >/dev/null; } || packages+=(prometheus)
# npm fetches uPlot, pinned in web/package-lock.json, for pidmeter-serve's
# live page (scripts/web-deps.sh).
command -v npm >/dev/null || packages+=(npm)

"$(dirname "$0")/apt-install.sh" ${packages[@]+"${packages[@]}"}
"$(dirname "$0")/web-deps.sh"
