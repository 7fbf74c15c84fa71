#include "names/kind.h"

const char* kind_word(Kind kind) {
    switch (kind) {
        case Kind::pat:
            return "pat";
        case Kind::cat:
            return "cat";
        case Kind::nit:
            return "nit";
        case Kind::sdt:
            return "sdt";
        case Kind::eit:
            return "eit";
        case Kind::tdt:
            return "tdt";
        case Kind::pmt:
            return "pmt";
        case Kind::pcr:
            return "pcr";
        case Kind::video:
            return "video";
        case Kind::audio:
            return "audio";
        case Kind::subtitles:
            return "subtitles";
        case Kind::teletext:
            return "teletext";
        case Kind::data:
            return "data";
        case Kind::ecm:
            return "ecm";
        case Kind::emm:
            return "emm";
    }
    return "data";
}
