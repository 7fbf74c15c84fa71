# Reads "BYTE CODEPOINT" lines (charmap-lines.awk) of the one-byte table
# `name` and prints the initializer of its bytes 0xA0 to 0xFF, 0 where the
# byte has no character or a private-use code point (what the ISO_6937
# charmap gives its non-spacing marks, which are not characters of their
# own). Checks that bytes 0x00 to 0x9F map to themselves. Each line of
# values starts with `indent`.

NF == 2 {
    if ($1 in code_points) {
        printf "%s: byte %d mapped twice\n", name, $1 > "/dev/stderr"
        exit 1
    }
    code_points[$1] = $2
}

END {
    for (byte = 0; byte < 160; byte++) {
        if (code_points[byte] != byte) {
            printf "%s: byte %d is not U+%04X\n", name, byte, byte > "/dev/stderr"
            exit 1
        }
    }
    for (row = 160; row < 256; row += 8) {
        line = indent
        for (byte = row; byte < row + 8; byte++) {
            code_point = 0
            if (byte in code_points && !(code_points[byte] >= 57344 && code_points[byte] <= 63743)) {
                code_point = code_points[byte]
            }
            if (code_point > 65535) {
                printf "%s: byte %d beyond the BMP\n", name, byte > "/dev/stderr"
                exit 1
            }
            line = line sprintf("0x%04X", code_point)
            if (byte < 255) {
                line = line (byte < row + 7 ? ", " : ",")
            }
        }
        print line
    }
}
