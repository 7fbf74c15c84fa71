#!/usr/bin/env bash
# web-deps.sh: makes web/node_modules hold what web/package-lock.json pins
# (uPlot, which pidmeter-serve's live page draws with and which the build
# compresses into the program): Debian's nodejs and npm where missing, then
# `npm ci --ignore-scripts` in web/ (the lockfile's integrity hash checked)
# unless the pinned version is there already. Every stage that builds
# pidmeter-serve runs it first. A build without network (an image builder)
# gives a copy of uPlot's dist folder instead:
#   cmake -DPIDMETER_UPLOT_DIR=<dir with uPlot.iife.min.js and uPlot.min.css>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../web"

version_in() {  # the first "version" of a JSON file, after the line matching $2
  sed -n "/$2/,\$s/.*\"version\": *\"\\([^\"]*\\)\".*/\\1/p" "$1" | head -n 1
}
pinned=$(version_in package-lock.json '"node_modules\/uplot"')
present() {
  [ -e node_modules/uplot/dist/uPlot.iife.min.js ] && [ -e node_modules/uplot/dist/uPlot.min.css ] &&
    [ "$(version_in node_modules/uplot/package.json '^{')" = "$pinned" ]
}
present && exit 0
command -v npm >/dev/null || "$here/apt-install.sh" npm
# Stages that run at once share the tree: one installs, the others wait.
exec 9<.
flock 9
present && exit 0
npm ci --ignore-scripts --no-audit --no-fund
present || { echo "web-deps.sh: npm ci did not give uPlot $pinned" >&2; exit 1; }
echo "web-deps.sh: uPlot $pinned in web/node_modules"
