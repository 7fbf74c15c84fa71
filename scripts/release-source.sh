#!/usr/bin/env bash
# Makes the source release build/dist/pidmeter-<version>.tar.gz (the version
# of the CMake project): every file the project keeps, under the folder
# pidmeter-<version>/, and nothing generated. Prints the tarball's path.
#
# In a git work tree the files are the committed ones (git archive), with
# uncommitted changes of tracked files included when there are any (then a
# note says so). Without git, in an extracted release, the files are the
# tree's own less build/ and web/node_modules/ (uPlot, which the build
# fetches with scripts/web-deps.sh or takes from PIDMETER_UPLOT_DIR). The
# same commit gives the same bytes each time: git archive takes the
# commit's time for every file and gzip stores none.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(scripts/project-version.sh)
name=pidmeter-$version
mkdir -p build/dist
tarball=build/dist/$name.tar.gz

if git rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
  [ "$(git rev-parse --show-toplevel)" = "$PWD" ]; then
  tree=HEAD
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    # A commit of the work tree as it is, made without touching the branch.
    tree=$(git stash create)
    echo "release-source: uncommitted changes of tracked files included" >&2
  fi
  git archive --format=tar --prefix="$name/" "$tree" | gzip -9n >"$tarball.part"
else
  # Owner, order and modes fixed; times those of CMakeLists.txt, or
  # SOURCE_DATE_EPOCH.
  tar -c --exclude=./build --exclude=./.git --exclude=./web/node_modules --sort=name --owner=0 --group=0 --numeric-owner \
    --mode=u+rw,go=rX --mtime="@${SOURCE_DATE_EPOCH:-$(stat -c %Y CMakeLists.txt)}" \
    --transform="s|^\.|$name|" . | gzip -9n >"$tarball.part"
fi
mv "$tarball.part" "$tarball"
echo "$tarball"
