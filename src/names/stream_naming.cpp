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
constexpr std::uint8_t EXTENSION_DESCRIPTOR = 0x7F;

// descriptor_tag_extension of the extension descriptor (EN 300 468).
constexpr std::uint8_t DTS_HD_EXTENSION = 0x0E;
constexpr std::uint8_t AC4_EXTENSION = 0x15;
constexpr std::uint8_t TTML_SUBTITLING_EXTENSION = 0x20;
constexpr std::uint8_t DTS_UHD_EXTENSION = 0x21;

// profile_and_level of the AAC descriptor, coded as MPEG-4 audio profile
// and level (ISO/IEC 13818-1 Table 2-71): four levels each of the HE-AAC
// and the HE-AAC v2 profile. Every other value (AAC profile, High Quality
// Audio profile, ...) names plain AAC.
constexpr std::uint8_t FIRST_HE_AAC_LEVEL = 0x58;
constexpr std::uint8_t LAST_HE_AAC_LEVEL = 0x5B;
constexpr std::uint8_t FIRST_HE_AAC_V2_LEVEL = 0x60;
constexpr std::uint8_t LAST_HE_AAC_V2_LEVEL = 0x63;

constexpr std::size_t LANGUAGE_SIZE = 3;
constexpr std::size_t FORMAT_IDENTIFIER_SIZE = 4;

// Where a descriptor's language loop starts and the bytes of one entry.
struct LanguageLoop {
    std::size_t offset;
    std::size_t entry_size;
};

constexpr LanguageLoop ISO_639_LOOP{0, 4};     // code, audio_type
constexpr LanguageLoop TELETEXT_LOOP{0, 5};    // code, type and magazine, page
constexpr LanguageLoop SUBTITLING_LOOP{0, 8};  // code, type, two page ids
// The TTML subtitling descriptor: the tag extension, then one code.
constexpr LanguageLoop TTML_LOOP{1, LANGUAGE_SIZE};

// The languages a detail shows at most; beyond them it ends in ",...". A
// descriptor may list over sixty; no listener picks from more than these.
constexpr std::size_t MAX_SHOWN_LANGUAGES = 16;

using Language = std::array<char, LANGUAGE_SIZE>;

// The distinct languages of one descriptor, in its order.
struct Languages {
    std::array<Language, MAX_SHOWN_LANGUAGES> codes{};
    std::size_t count = 0;
    bool more = false;  // a further language did not fit
};

// What the descriptors of one stream say.
struct StreamFacts {
    bool ac3 = false;
    bool enhanced_ac3 = false;
    bool dts = false;
    bool dts_hd = false;
    bool dts_uhd = false;
    bool ac4 = false;
    bool aac = false;
    bool aac_level_known = false;
    std::uint8_t aac_level = 0;
    bool subtitling = false;
    bool ttml_subtitling = false;
    bool teletext = false;
    std::array<char, FORMAT_IDENTIFIER_SIZE> format{};  // registration; zeros: none
    Languages language;                                 // ISO 639 codes
    Languages subtitle_language;
    Languages teletext_language;
};

bool is_letter(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void add_language(const Language& code, Languages& out) {
    for (std::size_t i = 0; i < out.count; ++i) {
        if (out.codes[i] == code) {
            return;
        }
    }
    if (out.count == MAX_SHOWN_LANGUAGES) {
        out.more = true;
        return;
    }
    out.codes[out.count] = code;
    ++out.count;
}

// The ISO 639 codes of a descriptor's language loop: each entry whose
// three bytes are there and are letters. The first descriptor that gives
// one is the one shown.
void take_languages(const Descriptor& descriptor, LanguageLoop loop, Languages& out) {
    if (out.count != 0) {
        return;
    }
    for (std::size_t at = loop.offset;
         at <= descriptor.size && descriptor.size - at >= LANGUAGE_SIZE; at += loop.entry_size) {
        Language code{};
        bool letters = true;
        for (std::size_t i = 0; i < LANGUAGE_SIZE; ++i) {
            letters = letters && is_letter(descriptor.data[at + i]);
            code[i] = static_cast<char>(descriptor.data[at + i]);
        }
        if (letters) {
            add_language(code, out);
        }
    }
}

void note_extension(const Descriptor& descriptor, StreamFacts& facts) {
    if (descriptor.size < 1) {
        return;
    }
    switch (descriptor.data[0]) {
        case DTS_HD_EXTENSION:
            facts.dts_hd = true;
            break;
        case AC4_EXTENSION:
            facts.ac4 = true;
            break;
        case DTS_UHD_EXTENSION:
            facts.dts_uhd = true;
            break;
        case TTML_SUBTITLING_EXTENSION:
            facts.ttml_subtitling = true;
            take_languages(descriptor, TTML_LOOP, facts.subtitle_language);
            break;
        default:
            break;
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
            take_languages(descriptor, ISO_639_LOOP, facts.language);
            break;
        case VBI_TELETEXT_DESCRIPTOR:
        case TELETEXT_DESCRIPTOR:
            facts.teletext = true;
            take_languages(descriptor, TELETEXT_LOOP, facts.teletext_language);
            break;
        case SUBTITLING_DESCRIPTOR:
            facts.subtitling = true;
            take_languages(descriptor, SUBTITLING_LOOP, facts.subtitle_language);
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
        case EXTENSION_DESCRIPTOR:
            note_extension(descriptor, facts);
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
    if (facts.aac_level_known) {
        if (facts.aac_level >= FIRST_HE_AAC_LEVEL && facts.aac_level <= LAST_HE_AAC_LEVEL) {
            return "HE-AAC";
        }
        if (facts.aac_level >= FIRST_HE_AAC_V2_LEVEL && facts.aac_level <= LAST_HE_AAC_V2_LEVEL) {
            return "HE-AAC v2";
        }
    }
    return "AAC";
}

// The codec of an audio stream of type 0x06 (PES private data), which only
// its descriptors name; nullptr when none does. The richer format first:
// a DTS-HD stream may carry the DTS descriptor of its core too.
const char* private_audio_codec(const StreamFacts& facts) {
    if (facts.ac4) {
        return "AC-4";
    }
    if (facts.enhanced_ac3 || registered_as(facts, "EAC3")) {
        return "E-AC-3";
    }
    if (facts.ac3 || registered_as(facts, "AC-3")) {
        return "AC-3";
    }
    if (facts.dts_uhd) {
        return "DTS-UHD";
    }
    if (facts.dts_hd) {
        return "DTS-HD";
    }
    if (facts.dts || registered_as(facts, "DTS1") || registered_as(facts, "DTS2") ||
        registered_as(facts, "DTS3")) {
        return "DTS";
    }
    if (facts.aac) {
        return aac_name(facts);
    }
    if (registered_as(facts, "Opus")) {
        return "Opus";
    }
    if (registered_as(facts, "BSSD")) {
        return "SMPTE 302M";
    }
    return nullptr;
}

// The codec of a video stream of type 0x06 that a registration names.
const char* private_video_codec(const StreamFacts& facts) {
    if (registered_as(facts, "HEVC")) {
        return "H.265";
    }
    return nullptr;
}

// The codes separated by commas, after a blank where the detail has a codec.
void append_languages(std::vector<char>& detail, const Languages& languages) {
    for (std::size_t i = 0; i < languages.count; ++i) {
        if (i > 0 || !detail.empty()) {
            detail.push_back(i == 0 ? ' ' : ',');
        }
        detail.insert(detail.end(), languages.codes[i].begin(), languages.codes[i].end());
    }
    if (languages.more) {
        append_text(detail, ",...");
    }
}

StreamName named(Kind kind, const char* codec, const Languages& languages) {
    StreamName name{kind, {}};
    if (codec != nullptr) {
        append_text(name.detail, codec);
    }
    append_languages(name.detail, languages);
    return name;
}

StreamName private_stream(const StreamFacts& facts, std::uint8_t stream_type) {
    const char* const audio = private_audio_codec(facts);
    if (audio != nullptr) {
        return named(Kind::audio, audio, facts.language);
    }
    const char* const video = private_video_codec(facts);
    if (video != nullptr) {
        return named(Kind::video, video, Languages{});
    }
    if (facts.subtitling || facts.ttml_subtitling) {
        const Languages& languages =
            facts.subtitle_language.count != 0 ? facts.subtitle_language : facts.language;
        return named(Kind::subtitles, facts.subtitling ? "DVB" : "TTML", languages);
    }
    if (facts.teletext) {
        const Languages& languages =
            facts.teletext_language.count != 0 ? facts.teletext_language : facts.language;
        return named(Kind::teletext, nullptr, languages);
    }
    StreamName name{Kind::data, {}};
    append_text(name.detail, "type ");
    append_hex_byte(name.detail, stream_type);
    return name;
}

// A stream type that names its stream alone. Types of ISO/IEC 13818-1
// (0x2D and 0x2E: the main and auxiliary streams of MPEG-H 3D audio); 0x42
// of China's AVS; 0x81 and 0x87 as ATSC A/52 defines them.
struct TypeName {
    std::uint8_t stream_type;
    Kind kind;
    const char* codec;  // nullptr: the AAC family, refined by its descriptor
};

constexpr TypeName TYPE_NAMES[] = {
    {0x01, Kind::video, "MPEG-1"}, {0x02, Kind::video, "H.262"},  {0x10, Kind::video, "MPEG-4"},
    {0x1B, Kind::video, "H.264"},  {0x24, Kind::video, "H.265"},  {0x33, Kind::video, "H.266"},
    {0x42, Kind::video, "AVS"},    {0x03, Kind::audio, "MPEG-1"}, {0x04, Kind::audio, "MPEG-2"},
    {0x0F, Kind::audio, nullptr},  {0x11, Kind::audio, nullptr},  {0x1C, Kind::audio, nullptr},
    {0x2D, Kind::audio, "MPEG-H"}, {0x2E, Kind::audio, "MPEG-H"}, {0x81, Kind::audio, "AC-3"},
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
        return named(type.kind, codec, type.kind == Kind::audio ? facts.language : Languages{});
    }
    return private_stream(facts, stream_type);
}
