#include "names/stream_naming.h"

#include <array>
#include <cstring>

#include "tables/descriptors.h"
#include "text/text_append.h"

namespace {

// Descriptor tags (EN 300 468, ISO/IEC 13818-1).
constexpr std::uint8_t REGISTRATION_DESCRIPTOR = 0x05;
constexpr std::uint8_t LANGUAGE_DESCRIPTOR = 0x0A;
constexpr std::uint8_t VBI_TELETEXT_DESCRIPTOR = 0x46;
constexpr std::uint8_t TELETEXT_DESCRIPTOR = 0x56;
constexpr std::uint8_t SUBTITLING_DESCRIPTOR = 0x59;
constexpr std::uint8_t AC3_DESCRIPTOR = 0x6A;
constexpr std::uint8_t ENHANCED_AC3_DESCRIPTOR = 0x7A;
constexpr std::uint8_t DTS_DESCRIPTOR = 0x7B;
constexpr std::uint8_t AAC_DESCRIPTOR = 0x7C;

// audioProfileLevelIndication (ISO/IEC 14496-3) of the HE-AAC profiles.
constexpr std::uint8_t FIRST_HE_AAC_LEVEL = 0x2C;
constexpr std::uint8_t FIRST_HE_AAC_V2_LEVEL = 0x30;
constexpr std::uint8_t LAST_HE_AAC_V2_LEVEL = 0x33;

constexpr std::size_t LANGUAGE_SIZE = 3;
constexpr std::size_t FORMAT_IDENTIFIER_SIZE = 4;

using Language = std::array<char, LANGUAGE_SIZE>;

// What the descriptors of one stream say.
struct StreamFacts {
    bool ac3 = false;
    bool enhanced_ac3 = false;
    bool dts = false;
    bool aac = false;
    bool aac_level_known = false;
    std::uint8_t aac_level = 0;
    bool subtitling = false;
    bool teletext = false;
    std::array<char, FORMAT_IDENTIFIER_SIZE> format{};  // registration; zeros: none
    Language language{};                                // ISO 639 code; zeros: none
    Language subtitle_language{};
    Language teletext_language{};
};

bool is_letter(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The ISO 639 code at the start of a descriptor, if three letters are there.
void take_language(const Descriptor& descriptor, Language& out) {
    if (descriptor.size < LANGUAGE_SIZE || out[0] != '\0') {
        return;
    }
    for (std::size_t i = 0; i < LANGUAGE_SIZE; ++i) {
        if (!is_letter(descriptor.data[i])) {
            return;
        }
    }
    for (std::size_t i = 0; i < LANGUAGE_SIZE; ++i) {
        out[i] = static_cast<char>(descriptor.data[i]);
    }
}

void note_descriptor(const Descriptor& descriptor, StreamFacts& facts) {
    switch (descriptor.tag) {
        case REGISTRATION_DESCRIPTOR:
            if (descriptor.size >= FORMAT_IDENTIFIER_SIZE && facts.format[0] == '\0') {
                std::memcpy(facts.format.data(), descriptor.data, FORMAT_IDENTIFIER_SIZE);
            }
            break;
        case LANGUAGE_DESCRIPTOR:
            take_language(descriptor, facts.language);
            break;
        case VBI_TELETEXT_DESCRIPTOR:
        case TELETEXT_DESCRIPTOR:
            facts.teletext = true;
            take_language(descriptor, facts.teletext_language);
            break;
        case SUBTITLING_DESCRIPTOR:
            facts.subtitling = true;
            take_language(descriptor, facts.subtitle_language);
            break;
        case AC3_DESCRIPTOR:
            facts.ac3 = true;
            break;
        case ENHANCED_AC3_DESCRIPTOR:
            facts.enhanced_ac3 = true;
            break;
        case DTS_DESCRIPTOR:
            facts.dts = true;
            break;
        case AAC_DESCRIPTOR:
            facts.aac = true;
            if (descriptor.size >= 1) {
                facts.aac_level_known = true;
                facts.aac_level = descriptor.data[0];
            }
            break;
        default:
            break;
    }
}

StreamFacts read_facts(const std::uint8_t* descriptors, std::size_t size) {
    StreamFacts facts;
    ByteReader loop{descriptors, size};
    Descriptor descriptor{};
    while (next_descriptor(loop, descriptor)) {
        note_descriptor(descriptor, facts);
    }
    return facts;
}

bool registered_as(const StreamFacts& facts, const char* format) {
    return std::memcmp(facts.format.data(), format, FORMAT_IDENTIFIER_SIZE) == 0;
}

const char* aac_name(const StreamFacts& facts) {
    if (facts.aac_level_known && facts.aac_level >= FIRST_HE_AAC_LEVEL &&
        facts.aac_level <= LAST_HE_AAC_V2_LEVEL) {
        return facts.aac_level >= FIRST_HE_AAC_V2_LEVEL ? "HE-AACv2" : "HE-AAC";
    }
    return "AAC";
}

// The codec of an audio stream of type 0x06 (PES private data), which only
// its descriptors name; nullptr when none does.
const char* private_audio_codec(const StreamFacts& facts) {
    if (facts.enhanced_ac3 || registered_as(facts, "EAC3")) {
        return "E-AC-3";
    }
    if (facts.ac3 || registered_as(facts, "AC-3")) {
        return "AC-3";
    }
    if (facts.dts || registered_as(facts, "DTS1") || registered_as(facts, "DTS2") ||
        registered_as(facts, "DTS3")) {
        return "DTS";
    }
    if (facts.aac) {
        return aac_name(facts);
    }
    if (registered_as(facts, "BSSD")) {
        return "SMPTE 302M";
    }
    return nullptr;
}

StreamName named(Kind kind, const char* codec, const Language& language) {
    StreamName name{kind, {}};
    if (codec != nullptr) {
        append_text(name.detail, codec);
    }
    if (language[0] != '\0') {
        if (!name.detail.empty()) {
            name.detail.push_back(' ');
        }
        name.detail.insert(name.detail.end(), language.begin(), language.end());
    }
    return name;
}

StreamName private_stream(const StreamFacts& facts, std::uint8_t stream_type) {
    const char* const codec = private_audio_codec(facts);
    if (codec != nullptr) {
        return named(Kind::audio, codec, facts.language);
    }
    if (facts.subtitling) {
        const Language& language =
            facts.subtitle_language[0] != '\0' ? facts.subtitle_language : facts.language;
        return named(Kind::subtitles, "DVB", language);
    }
    if (facts.teletext) {
        const Language& language =
            facts.teletext_language[0] != '\0' ? facts.teletext_language : facts.language;
        return named(Kind::teletext, nullptr, language);
    }
    StreamName name{Kind::data, {}};
    append_text(name.detail, "type ");
    append_hex_byte(name.detail, stream_type);
    return name;
}

// A stream type that names its stream alone. Types of ISO/IEC 13818-1; 0x81
// and 0x87 as ATSC A/52 defines them.
struct TypeName {
    std::uint8_t stream_type;
    Kind kind;
    const char* codec;  // nullptr: the AAC family, refined by its descriptor
};

constexpr TypeName TYPE_NAMES[] = {
    {0x01, Kind::video, "MPEG-1"}, {0x02, Kind::video, "H.262"},  {0x10, Kind::video, "MPEG-4"},
    {0x1B, Kind::video, "H.264"},  {0x24, Kind::video, "H.265"},  {0x33, Kind::video, "H.266"},
    {0x03, Kind::audio, "MPEG-1"}, {0x04, Kind::audio, "MPEG-2"}, {0x0F, Kind::audio, nullptr},
    {0x11, Kind::audio, nullptr},  {0x1C, Kind::audio, nullptr},  {0x81, Kind::audio, "AC-3"},
    {0x87, Kind::audio, "E-AC-3"}, {0x0B, Kind::data, "DSM-CC"},  {0x0C, Kind::data, "DSM-CC"},
    {0x0D, Kind::data, "DSM-CC"},  {0x86, Kind::data, "SCTE 35"},
};

}  // namespace

StreamName name_stream(std::uint8_t stream_type, const std::uint8_t* descriptors,
                       std::size_t size) {
    const StreamFacts facts = read_facts(descriptors, size);
    for (const TypeName& type : TYPE_NAMES) {
        if (type.stream_type != stream_type) {
            continue;
        }
        const char* const codec = type.codec != nullptr ? type.codec : aac_name(facts);
        // A language only where a listener picks one.
        return named(type.kind, codec, type.kind == Kind::audio ? facts.language : Language{});
    }
    return private_stream(facts, stream_type);
}
