# Reads a glibc charmap and prints one line per mapping in its CHARMAP
# section: "BYTE CODEPOINT" for a single byte, "MARK BASE CODEPOINT" for a
# pair of bytes, all in decimal. Any other form of entry is an error, so
# that a charmap the tables were not made for is noticed.

function hex(s,    i, v, d) {
    v = 0
    s = tolower(s)
    for (i = 1; i <= length(s); i++) {
        d = index("0123456789abcdef", substr(s, i, 1))
        if (d == 0) {
            return -1
        }
        v = v * 16 + d - 1
    }
    return v
}

/^CHARMAP/ { inside = 1; next }
/^END CHARMAP/ { inside = 0; next }
!inside || /^%/ || NF == 0 { next }

{
    if ($1 !~ /^<U[0-9A-Fa-f]+>$/ || $2 !~ /^(\/x[0-9a-fA-F][0-9a-fA-F])+$/) {
        printf "%s:%d: unexpected entry: %s\n", FILENAME, FNR, $0 > "/dev/stderr"
        failed = 1
        exit 1
    }
    code_point = hex(substr($1, 3, length($1) - 3))
    count = split(substr($2, 3), bytes, "/x")
    if (count > 2) {
        printf "%s:%d: more than two bytes: %s\n", FILENAME, FNR, $0 > "/dev/stderr"
        failed = 1
        exit 1
    }
    line = hex(bytes[1])
    if (count == 2) {
        line = line " " hex(bytes[2])
    }
    print line, code_point
}

END { if (failed) exit 1 }
