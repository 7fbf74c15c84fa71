#include "psi_catalogue.h"

namespace ts_writer {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& ascii) {
    return Bytes(ascii.begin(), ascii.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Descriptor language(const char* code) {
    return {0x0A,
            {static_cast<std::uint8_t>(code[0]), static_cast<std::uint8_t>(code[1]),
             static_cast<std::uint8_t>(code[2]), 0x00}};
}

Descriptor teletext(const char* code) {
    // Initial page 100: type 1, magazine 1, page 0x00.
    return {0x56, text(code) + Bytes{0x09, 0x00}};
}

Descriptor subtitling(const char* code) {
    // DVB subtitles (normal), composition page 1, ancillary page 1.
    return {0x59, text(code) + Bytes{0x10, 0x00, 0x01, 0x00, 0x01}};
}

Descriptor ac3() {
    return {0x6A, {0x00}};
}

Descriptor enhanced_ac3() {
    return {0x7A, {0x00}};
}

Descriptor registration(const char* format) {
    return {0x05, text(format)};
}

// The AAC descriptor with profile_and_level (ISO/IEC 13818-1 Table 2-71).
Descriptor aac(std::uint8_t profile_and_level) {
    return {0x7C, {profile_and_level}};
}

// The extension descriptor (0x7F) with its tag extension and body.
Descriptor extension(std::uint8_t tag_extension, const Bytes& body) {
    return {0x7F, Bytes{tag_extension} + body};
}

// DVB subtitles in several languages, one entry each.
Descriptor subtitling(const std::vector<const char*>& codes) {
    Bytes entries;
    for (const char* code : codes) {
        entries = entries + text(code) + Bytes{0x10, 0x00, 0x01, 0x00, 0x01};
    }
    return {0x59, entries};
}

// A stream without descriptors: its type alone names it.
ElementaryStream stream(std::uint8_t type, std::uint16_t pid, const char* kind,
                        const char* detail) {
    return {type, pid, {}, kind, detail, kind, detail};
}

// A stream with descriptors, named with them and without them.
ElementaryStream stream(std::uint8_t type, std::uint16_t pid, std::vector<Descriptor> descriptors,
                        const char* kind, const char* detail, const char* bare_kind,
                        const char* bare_detail) {
    return {type, pid, std::move(descriptors), kind, detail, bare_kind, bare_detail};
}

// The codecs of today's broadcasts, each in a stream of its own: HE-AAC
// levels of both profiles and a High Quality Audio level, audio that the
// extension descriptor names, AVS video, HEVC and Opus by registration,
// MPEG-H, subtitles in four languages and TTML subtitles.
Service codec_service_of_today() {
    Service s{CODEC_SERVICE_ID, 0x1050, 1296, 0x01, text("Codecs"), "Codecs", {}, {}};
    const char* const data = "data";
    const char* const type06 = "type 0x06";
    s.streams = {
        stream(0x42, 1296, "video", "AVS"),
        stream(0x11, 1297, {aac(0x58), language("deu")}, "audio", "HE-AAC deu", "audio", "AAC"),
        stream(0x11, 1298, {aac(0x60)}, "audio", "HE-AAC v2", "audio", "AAC"),
        stream(0x0F, 1299, {aac(0x31)}, "audio", "AAC", "audio", "AAC"),
        stream(0x06, 1300, {extension(0x15, {0x00}), language("eng")}, "audio", "AC-4 eng", data,
               type06),
        stream(0x06, 1301, {extension(0x0E, {0x00, 0x00})}, "audio", "DTS-HD", data, type06),
        stream(0x06, 1302, {extension(0x21, {0x00, 0x00})}, "audio", "DTS-UHD", data, type06),
        stream(0x06, 1303, {registration("HEVC")}, "video", "H.265", data, type06),
        // Opus: channel configuration 2 in its extension descriptor (0x80).
        stream(0x06, 1304, {registration("Opus"), extension(0x80, {0x02}), language("fra")},
               "audio", "Opus fra", data, type06),
        stream(0x2D, 1305, {language("deu")}, "audio", "MPEG-H deu", "audio", "MPEG-H"),
        stream(0x06, 1306, {subtitling({"dan", "fin", "nor", "swe"})}, "subtitles",
               "DVB dan,fin,nor,swe", data, type06),
        stream(0x06, 1307, {extension(0x20, text("eng") + Bytes{0x00, 0x00})}, "subtitles",
               "TTML eng", data, type06),
    };
    return s;
}

}  // namespace

Descriptor ca_descriptor(std::uint16_t pid) {
    return {0x09,
            {static_cast<std::uint8_t>(CA_SYSTEM_ID >> 8), static_cast<std::uint8_t>(CA_SYSTEM_ID),
             static_cast<std::uint8_t>(0xE0 | (pid >> 8)), static_cast<std::uint8_t>(pid & 0xFF)}};
}

Catalogue make_catalogue(unsigned version, unsigned extra_services, bool codec_service) {
    const bool changed = version > 0;
    Catalogue c;
    // The default table (ISO/IEC 6937): 0xC2 puts an acute accent on the
    // letter after it; 0x86 and 0x87 switch emphasis on and off.
    Service first{
        1,
        0x1000,
        256,
        0x01,
        Bytes{0x86, 'T', 0xC2, 'e', 'l', 0xC2, 'e', 0x87} + text(changed ? " 1 HD" : " 1"),
        changed ? "T\xC3\xA9l\xC3\xA9 1 HD" : "T\xC3\xA9l\xC3\xA9 1",
        {},
        {}};
    first.streams = {
        stream(0x02, 256, "video", "H.262"),
        changed ? stream(0x04, 257, {language("fra")}, "audio", "MPEG-2 fra", "audio", "MPEG-2")
                : stream(0x04, 257, {language("deu")}, "audio", "MPEG-2 deu", "audio", "MPEG-2"),
        stream(0x06, 258, {teletext("deu")}, "teletext", "deu", "data", "type 0x06"),
        stream(0x06, 259, {subtitling("deu")}, "subtitles", "DVB deu", "data", "type 0x06"),
        stream(0x06, 260, {ac3(), language("eng")}, "audio", "AC-3 eng", "data", "type 0x06"),
    };
    // ISO/IEC 8859-15 by its one-byte selector: sharp s, euro sign.
    Service second{2,
                   0x1010,
                   511,
                   0x01,
                   Bytes{0x0B, 'F', 'u', 0xDF, 'b', 'a', 'l', 'l', ' ', 0xA4},
                   "Fu\xC3\x9F"
                   "ball \xE2\x82\xAC",
                   {ca_descriptor(1536)},
                   {}};
    second.streams = {
        stream(0x1B, 512, {ca_descriptor(1537)}, "video", "H.264", "video", "H.264"),
        stream(0x0F, 513, {language("deu")}, "audio", "AAC deu", "audio", "AAC"),
        stream(0x06, 514, {enhanced_ac3(), language("eng")}, "audio", "E-AC-3 eng", "data",
               "type 0x06"),
    };
    // ISO/IEC 8859-2 by the three-byte selector 0x10 0x00 0x02.
    Service third{3,
                  0x1020,
                  768,
                  0x01,
                  Bytes{0x10, 0x00, 0x02, 'T', 'V', ' ', 0xA3, 0xF3, 'd', 0xBC},
                  "TV \xC5\x81\xC3\xB3"
                  "d\xC5\xBA",
                  {},
                  {}};
    third.streams = {
        stream(0x24, 768, "video", "H.265"),
        stream(0x11, 769, {language("pol")}, "audio", "AAC pol", "audio", "AAC"),
        stream(0x81, 770, {language("eng")}, "audio", "AC-3 eng", "audio", "AC-3"),
        stream(0x06, 258, {teletext("deu")}, "teletext", "deu", "data",
               "type 0x06"),  // shared with the first
    };
    // UCS-2 (0x11), big-endian: Greek.
    Service fourth{
        4,
        0x1030,
        1024,
        0x02,
        Bytes{0x11, 0x03, 0x95, 0x03, 0xBB, 0x03, 0xBB, 0x03, 0xAC, 0x03, 0xB4, 0x03, 0xB1},
        "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
        {},
        {}};
    fourth.streams = {
        stream(0x03, 1024, {language("ell")}, "audio", "MPEG-1 ell", "audio", "MPEG-1"),
        stream(0x06, 1025, {registration("BSSD")}, "audio", "SMPTE 302M", "data", "type 0x06"),
    };
    // UTF-8 (0x15): Cyrillic.
    const std::string news = "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8 24";
    Service fifth{5, 0x1040, 1282, 0x0C, Bytes{0x15} + text(news), news, {}, {}};
    fifth.streams = {
        stream(0x05, 1280, "data", "type 0x05"),
        stream(0x06, 1281, "data", "type 0x06"),
        stream(0x02, 1282, "video", "H.262"),
    };
    c.services = {first, second, third, fourth, fifth};
    for (unsigned k = 1; k <= extra_services; ++k) {
        const std::string name = "Service " + std::to_string(5 + k);
        const auto pid = static_cast<std::uint16_t>(0x0C00 + k);
        Service plain{static_cast<std::uint16_t>(5 + k),
                      static_cast<std::uint16_t>(0x0800 + k),
                      pid,
                      0x01,
                      text(name),
                      name,
                      {},
                      {stream(0x02, pid, "video", "H.262")}};
        c.services.push_back(plain);
    }
    if (codec_service) {
        c.services.push_back(codec_service_of_today());
    }
    return c;
}

}  // namespace ts_writer
