# Reads "MARK BASE CODEPOINT" lines (charmap-lines.awk) of ISO_6937 and
# prints ISO6937_PAIRS: every pair of a non-spacing mark and the byte after
# it with the character they make, sorted by mark, then by base, so that the
# decoder can search it.

NF == 3 {
    if ($1 < 193 || $1 > 207) {
        printf "ISO_6937: pair led by byte %d, not a mark\n", $1 > "/dev/stderr"
        exit 1
    }
    if ($3 > 65535) {
        printf "ISO_6937: pair %d %d beyond the BMP\n", $1, $2 > "/dev/stderr"
        exit 1
    }
    key = $1 * 256 + $2
    if (key in pairs) {
        printf "ISO_6937: pair %d %d mapped twice\n", $1, $2 > "/dev/stderr"
        exit 1
    }
    pairs[key] = $3
    count++
}

END {
    printf "constexpr std::array<Iso6937Pair, %d> ISO6937_PAIRS = {{\n", count
    # Byte order without sort(), which awks do not share: every key in turn.
    n = 0
    line = ""
    for (key = 193 * 256; key < 208 * 256; key++) {
        if (!(key in pairs)) {
            continue
        }
        line = line sprintf("{0x%02X, 0x%02X, 0x%04X},", int(key / 256), key % 256, pairs[key])
        n++
        if (n % 4 == 0 || n == count) {
            print "    " line
            line = ""
        } else {
            line = line " "
        }
    }
    print "}};"
}
