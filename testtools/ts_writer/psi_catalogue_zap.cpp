// The catalogue of a second transport stream of the same network, for a
// receiver to zap to: other PIDs, another transport_stream_id, other names.
#include "psi_catalogue.h"

namespace ts_writer {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t ZAP_TRANSPORT_STREAM_ID = 2;

Bytes text(const std::string& ascii) {
    return Bytes(ascii.begin(), ascii.end());
}

Descriptor language(const char* code) {
    return {0x0A,
            {static_cast<std::uint8_t>(code[0]), static_cast<std::uint8_t>(code[1]),
             static_cast<std::uint8_t>(code[2]), 0x00}};
}

Descriptor teletext(const char* code) {
    Bytes data = text(code);
    data.insert(data.end(), {0x09, 0x00});  // initial page 100
    return {0x56, data};
}

Catalogue zap_catalogue(unsigned version) {
    const bool changed = version > 0;
    const char* audio = changed ? "fra" : "deu";
    Catalogue c;
    c.transport_stream_id = ZAP_TRANSPORT_STREAM_ID;
    // The default table, plain letters.
    const std::string first_name = changed ? "Kanal Zwei HD" : "Kanal Zwei";
    Service first{101, 0x1100, 2560, 0x01, text(first_name), first_name, {}, {}};
    first.streams = {
        {0x02, 2560, {}, "video", "H.262", "video", "H.262"},
        {0x04, 2561, {language(audio)}, "audio", std::string("MPEG-2 ") + audio, "audio", "MPEG-2"},
        {0x06, 2562, {teletext("deu")}, "teletext", "deu", "data", "type 0x06"},
    };
    // UTF-8 (0x15).
    const std::string second_name = "Z\xC3\xBCrich TV";
    Bytes coded = {0x15};
    coded.insert(coded.end(), second_name.begin(), second_name.end());
    Service second{102, 0x1110, 2576, 0x01, coded, second_name, {}, {}};
    second.streams = {
        {0x1B, 2576, {}, "video", "H.264", "video", "H.264"},
        {0x0F, 2577, {language("deu")}, "audio", "AAC deu", "audio", "AAC"},
    };
    Service third{103, 0x1120, 2592, 0x02, text("Radio Drei"), "Radio Drei", {}, {}};
    third.streams = {
        {0x03, 2592, {language("deu")}, "audio", "MPEG-1 deu", "audio", "MPEG-1"},
    };
    c.services = {first, second, third};
    return c;
}

}  // namespace

Catalogue catalogue_of_set(unsigned set, unsigned version, unsigned extra_services,
                           bool codec_service) {
    return set == 2 ? zap_catalogue(version)
                    : make_catalogue(version, extra_services, codec_service);
}

}  // namespace ts_writer
