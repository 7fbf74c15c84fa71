#!/usr/bin/env bash
# Checks every relative link of the project's Markdown files: README.md,
# docs/ and the READMEs beside the code (every *.md of the tree outside
# build/ and web/node_modules/, which npm fills). A link must name a file or folder that exists and, with #anchor,
# a heading of that file (of the same file for a bare #anchor), by the
# anchor GitHub gives it: the heading's text in lower case, punctuation
# dropped, each space a '-', and -1, -2, ... after a repeated one. Links
# with a scheme (https:, mailto:) and the contents of code blocks and code
# spans are not links to check. A code span that names a path of the
# repository (`src/sys/restart_io.cpp`, `tests/e2e/`: it starts with one of
# the tree's top folders) must name one that exists, so that no document
# points at a file that moved. Any broken link or path fails the script.
#
# Usage: scripts/check-links.sh [FILE.md]...   (default: every *.md of the tree)
# Installs python3 with apt-get where it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# A python3 on the PATH that runs, else Debian's.
python=python3
if ! python3 -c '' 2>/dev/null; then
  [ -x /usr/bin/python3 ] || scripts/apt-install.sh python3
  python=/usr/bin/python3
fi

if [ $# -eq 0 ]; then
  mapfile -t files < <(find . \( -path ./.git -o -path './build*' -o -path ./.cache \
    -o -path ./web/node_modules \) -prune \
    -o -type f -name '*.md' -print | sed 's|^\./||' | sort)
else
  files=("$@")
fi

"$python" - "${files[@]}" <<'PYTHON'
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^\s{0,3}(`{3,}|~{3,})")
ATX_HEADING = re.compile(r"^\s{0,3}(#{1,6})(?:\s+(.*?))?\s*$")
CLOSING_HASHES = re.compile(r"\s+#+\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_TAG = re.compile(r"<[^>]+>")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
LINE_ANCHOR = re.compile(r"^L\d+(-L\d+)?$")
# A repository path in a code span: a top folder of the tree, then a path
# without blanks, wildcards or placeholders.
TOP_FOLDERS = "src|tests|scripts|docs|cmake|dist|testtools|bench|man"
TREE_PATH = re.compile(r"^(?:" + TOP_FOLDERS + r")/[^\s*<>{}$]*$")


def text_lines(path):
    """The lines of a Markdown file with code blocks blanked out, numbered from 1."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(lines, 1):
        blank = line.strip() == ""
        match = FENCE.match(line)
        if fence is not None:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence):
                fence = None
            yield number, ""
        elif match:
            fence = match.group(1)
            yield number, ""
        elif line.startswith("    ") and (previous_blank or in_indented) and not blank:
            in_indented = True
            yield number, ""
        else:
            if not blank:
                in_indented = False
            yield number, line
        previous_blank = blank


def heading_text(raw):
    text = CLOSING_HASHES.sub("", raw)
    text = CODE_SPAN.sub(lambda m: m.group(2), text)
    text = INLINE_LINK.sub(lambda m: m.group(1), text)
    return HTML_TAG.sub("", text)


def slug(text):
    # What GitHub does: lower case, every character that is not a letter, a
    # digit, '_', '-' or a space dropped, each space a '-'.
    kept = "".join(c for c in text.lower() if c.isalnum() or c in "_- ")
    return kept.replace(" ", "-")


anchor_cache = {}


def anchors(path):
    if path not in anchor_cache:
        seen = {}
        found = set()
        for _, line in text_lines(path):
            match = ATX_HEADING.match(line)
            if not match:
                continue
            base = slug(heading_text(match.group(2) or ""))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        anchor_cache[path] = found
    return anchor_cache[path]


def links(path):
    for number, line in text_lines(path):
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)
            continue
        for match in INLINE_LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(2)


def problem(source, target):
    """Why `target`, a link in `source`, is broken; None when it is sound."""
    if target.startswith("<") and target.endswith(">"):
        target = target[1:-1]
    if SCHEME.match(target) or target.startswith("//"):
        return None
    path_part, _, anchor = target.partition("#")
    path_part = urllib.parse.unquote(path_part)
    anchor = urllib.parse.unquote(anchor)
    if path_part.startswith("/"):
        return "an absolute path: links are relative to the file"
    if path_part:
        resolved = os.path.normpath(os.path.join(os.path.dirname(source), path_part))
        if not os.path.exists(resolved):
            return f"no file {resolved}"
    else:
        resolved = source
    if not anchor:
        return None
    if os.path.isdir(resolved):
        return f"an anchor on the folder {resolved}"
    if resolved.endswith(".md"):
        if anchor not in anchors(resolved):
            return f"no heading #{anchor} in {resolved}"
        return None
    if not LINE_ANCHOR.match(anchor):
        return f"#{anchor} is neither a heading nor a line of {resolved}"
    return None


def tree_paths(path):
    for number, line in text_lines(path):
        for match in CODE_SPAN.finditer(line):
            text = match.group(2).strip()
            if TREE_PATH.match(text):
                yield number, text


checked = 0
broken = 0
paths = 0
for source in sys.argv[1:]:
    for number, target in links(source):
        checked += 1
        why = problem(source, target)
        if why:
            broken += 1
            print(f"{source}:{number}: ({target}): {why}")
    for number, text in tree_paths(source):
        paths += 1
        if not os.path.exists(text):
            broken += 1
            print(f"{source}:{number}: `{text}`: no such path in the tree")
print(f"check-links: {checked} links and {paths} paths checked in {len(sys.argv) - 1} Markdown files, "
      f"{broken} broken")
sys.exit(1 if broken else 0)
PYTHON
