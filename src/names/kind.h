// What a PID carries, as one lower-case word of the map's lines.
#pragma once

enum class Kind {
    pat,
    cat,
    nit,
    sdt,
    eit,
    tdt,
    pmt,
    pcr,
    video,
    audio,
    subtitles,
    teletext,
    data,
    ecm,
    emm,
};

const char* kind_word(Kind kind);
