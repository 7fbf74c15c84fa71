#!/usr/bin/env bash
# Installs what the browser tests need, where it is missing: Debian's
# chromium and its chromedriver, and Node.js to drive them.
set -euo pipefail

packages=()
command -v chromium >/dev/null || packages+=(chromium)
command -v chromedriver >/dev/null || packages+=(chromium-driver)
command -v node >/dev/null || packages+=(nodejs)

"$(dirname "$0")/apt-install.sh" ${packages[@]+"${packages[@]}"}
