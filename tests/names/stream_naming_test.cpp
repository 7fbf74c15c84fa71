// Stream type and descriptors to kind and detail.
#include "names/stream_naming.h"

#include <string>

#include <gtest/gtest.h>

#include "support/section_bytes.h"

namespace {

struct NamingCase {
    const char* name;
    std::uint8_t stream_type;
    Bytes descriptors;
    Kind kind;
    std::string detail;
};

std::ostream& operator<<(std::ostream& os, const NamingCase& c) {
    return os << c.name;
}

class Naming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(Naming, KindAndDetail) {
    const NamingCase& c = GetParam();
    const StreamName name = name_stream(c.stream_type, c.descriptors.data(), c.descriptors.size());
    EXPECT_STREQ(kind_word(name.kind), kind_word(c.kind));
    EXPECT_EQ(std::string(name.detail.begin(), name.detail.end()), c.detail);
}

const Bytes DEU = descriptor(0x0A, text_bytes("deu") + Bytes{0x00});
const Bytes ENG = descriptor(0x0A, text_bytes("eng") + Bytes{0x01});

// DVB subtitles (normal), composition page 1, ancillary page 1.
Bytes subtitle_entry(const std::string& language) {
    return text_bytes(language) + Bytes{0x10, 0x00, 0x01, 0x00, 0x01};
}

const Bytes NORDIC_SUBTITLES =
    subtitle_entry("dan") + subtitle_entry("fin") + subtitle_entry("nor") + subtitle_entry("swe");

// Subtitles in `count` languages "aaa", "aab", ...
Bytes subtitles_in(int count) {
    Bytes entries;
    for (int i = 0; i < count; ++i) {
        entries = entries + subtitle_entry(std::string("aa") + static_cast<char>('a' + i));
    }
    return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Naming,
    ::testing::Values(
        NamingCase{"h262", 0x02, {}, Kind::video, "H.262"},
        NamingCase{"h264_language_not_shown", 0x1B, DEU, Kind::video, "H.264"},
        NamingCase{"h265", 0x24, {}, Kind::video, "H.265"},
        NamingCase{"mpeg1_audio", 0x03, DEU, Kind::audio, "MPEG-1 deu"},
        NamingCase{"mpeg2_audio", 0x04, {}, Kind::audio, "MPEG-2"},
        NamingCase{"adts_aac", 0x0F, DEU, Kind::audio, "AAC deu"},
        // profile_and_level as ISO/IEC 13818-1 Table 2-71 codes it.
        NamingCase{"latm_he_aac", 0x11, descriptor(0x7C, {0x58}) + DEU, Kind::audio, "HE-AAC deu"},
        NamingCase{"latm_he_aac_last_level", 0x11, descriptor(0x7C, {0x5B}), Kind::audio, "HE-AAC"},
        NamingCase{"latm_he_aac_v2", 0x11, descriptor(0x7C, {0x60}), Kind::audio, "HE-AAC v2"},
        NamingCase{"latm_he_aac_v2_last_level", 0x11, descriptor(0x7C, {0x63}), Kind::audio,
                   "HE-AAC v2"},
        NamingCase{"aac_profile", 0x0F, descriptor(0x7C, {0x50}), Kind::audio, "AAC"},
        NamingCase{"aac_after_he_aac_levels", 0x0F, descriptor(0x7C, {0x5C}), Kind::audio, "AAC"},
        NamingCase{"aac_after_he_aac_v2_levels", 0x0F, descriptor(0x7C, {0x64}), Kind::audio,
                   "AAC"},
        // 0x29 and 0x31 are HE-AAC levels only in ISO/IEC 14496-3's own
        // table; here 0x31 is the High Quality Audio profile.
        NamingCase{"high_quality_audio_profile", 0x0F, descriptor(0x7C, {0x31}), Kind::audio,
                   "AAC"},
        NamingCase{"audio_profile_level_indication_not_read", 0x0F, descriptor(0x7C, {0x29}),
                   Kind::audio, "AAC"},
        NamingCase{"aac_descriptor_empty", 0x11, descriptor(0x7C, {}), Kind::audio, "AAC"},
        NamingCase{"ac3_descriptor", 0x06, ENG + descriptor(0x6A, {0x00}), Kind::audio, "AC-3 eng"},
        NamingCase{"enhanced_ac3_descriptor", 0x06, descriptor(0x7A, {0x00}), Kind::audio,
                   "E-AC-3"},
        NamingCase{"atsc_ac3_type", 0x81, ENG, Kind::audio, "AC-3 eng"},
        NamingCase{"atsc_eac3_type", 0x87, {}, Kind::audio, "E-AC-3"},
        NamingCase{"dts_descriptor", 0x06, descriptor(0x7B, {0x00, 0x00}), Kind::audio, "DTS"},
        NamingCase{"aac_descriptor_on_private", 0x06, descriptor(0x7C, {0x5A}), Kind::audio,
                   "HE-AAC"},
        // The extension descriptor (0x7F) by its tag extension.
        NamingCase{"ac4", 0x06, descriptor(0x7F, {0x15, 0x00}) + ENG, Kind::audio, "AC-4 eng"},
        NamingCase{"dts_hd", 0x06, descriptor(0x7F, {0x0E, 0x00, 0x00}), Kind::audio, "DTS-HD"},
        NamingCase{"dts_hd_with_its_core", 0x06,
                   descriptor(0x7B, {0x00, 0x00}) + descriptor(0x7F, {0x0E, 0x00}), Kind::audio,
                   "DTS-HD"},
        NamingCase{"dts_uhd", 0x06, descriptor(0x7F, {0x21, 0x00, 0x00}) + DEU, Kind::audio,
                   "DTS-UHD deu"},
        NamingCase{"ttml_subtitles", 0x06,
                   descriptor(0x7F, Bytes{0x20} + text_bytes("swe") + Bytes{0x00, 0x00}),
                   Kind::subtitles, "TTML swe"},
        NamingCase{"ttml_language_cut", 0x06, descriptor(0x7F, {0x20, 's', 'w'}), Kind::subtitles,
                   "TTML"},
        NamingCase{"audio_preselection_alone", 0x06, descriptor(0x7F, {0x19, 0x00}), Kind::data,
                   "type 0x06"},
        NamingCase{"extension_without_tag_extension", 0x06, descriptor(0x7F, {}), Kind::data,
                   "type 0x06"},
        NamingCase{"avs", 0x42, DEU, Kind::video, "AVS"},
        NamingCase{"mpeg_h", 0x2D, DEU, Kind::audio, "MPEG-H deu"},
        NamingCase{"mpeg_h_auxiliary", 0x2E, {}, Kind::audio, "MPEG-H"},
        NamingCase{"registered_hevc", 0x06, descriptor(0x05, text_bytes("HEVC")), Kind::video,
                   "H.265"},
        // Opus: its registration and the DVB extension descriptor of its
        // channel configuration (tag extension 0x80).
        NamingCase{"registered_opus", 0x06,
                   descriptor(0x05, text_bytes("Opus")) + descriptor(0x7F, {0x80, 0x02}) + ENG,
                   Kind::audio, "Opus eng"},
        NamingCase{"smpte_302m", 0x06, descriptor(0x05, text_bytes("BSSD")) + DEU, Kind::audio,
                   "SMPTE 302M deu"},
        NamingCase{"registered_ac3", 0x06, descriptor(0x05, text_bytes("AC-3")), Kind::audio,
                   "AC-3"},
        NamingCase{"dvb_subtitles", 0x06,
                   descriptor(0x59, text_bytes("fra") + Bytes{0x10, 0x00, 0x01, 0x00, 0x01}),
                   Kind::subtitles, "DVB fra"},
        NamingCase{"teletext", 0x06, descriptor(0x56, text_bytes("deu") + Bytes{0x09, 0x00}),
                   Kind::teletext, "deu"},
        NamingCase{"teletext_without_language", 0x06, descriptor(0x56, {}), Kind::teletext, ""},
        // Every language of the descriptor, in its order, each once.
        NamingCase{"subtitles_in_four_languages", 0x06, descriptor(0x59, NORDIC_SUBTITLES),
                   Kind::subtitles, "DVB dan,fin,nor,swe"},
        NamingCase{"teletext_pages_of_two_languages", 0x06,
                   descriptor(0x56, text_bytes("deu") + Bytes{0x09, 0x00} + text_bytes("deu") +
                                        Bytes{0x10, 0x88} + text_bytes("eng") + Bytes{0x11, 0x50}),
                   Kind::teletext, "deu,eng"},
        NamingCase{
            "audio_in_two_languages", 0x03,
            descriptor(0x0A, text_bytes("deu") + Bytes{0x00} + text_bytes("eng") + Bytes{0x00}),
            Kind::audio, "MPEG-1 deu,eng"},
        NamingCase{"language_not_letters_left_out", 0x03,
                   descriptor(0x0A, text_bytes("deu") + Bytes{0x00, 'e', '\t', 'g', 0x00} +
                                        text_bytes("fra") + Bytes{0x00}),
                   Kind::audio, "MPEG-1 deu,fra"},
        NamingCase{"last_language_cut_short", 0x03,
                   descriptor(0x0A, text_bytes("deu") + Bytes{0x00, 'e', 'n'}), Kind::audio,
                   "MPEG-1 deu"},
        NamingCase{"at_most_sixteen_languages", 0x06, descriptor(0x59, subtitles_in(17)),
                   Kind::subtitles,
                   "DVB aaa,aab,aac,aad,aae,aaf,aag,aah,aai,aaj,aak,aal,aam,aan,aao,aap,..."},
        NamingCase{"sixteen_languages_whole", 0x06, descriptor(0x59, subtitles_in(16)),
                   Kind::subtitles,
                   "DVB aaa,aab,aac,aad,aae,aaf,aag,aah,aai,aaj,aak,aal,aam,aan,aao,aap"},
        // The first descriptor that names a language is the one shown.
        NamingCase{"first_descriptor_with_a_language", 0x04,
                   descriptor(0x0A, {'1', '2', '3', 0}) + DEU + ENG, Kind::audio, "MPEG-2 deu"},
        NamingCase{"private_data", 0x06, {}, Kind::data, "type 0x06"},
        NamingCase{"unknown_type", 0xC3, {}, Kind::data, "type 0xC3"},
        NamingCase{"dsmcc", 0x0B, {}, Kind::data, "DSM-CC"},
        NamingCase{"scte35", 0x86, {}, Kind::data, "SCTE 35"},
        // A language that is no three letters is not shown: the detail
        // stands in a tab-separated line.
        NamingCase{"language_with_a_tab", 0x03, descriptor(0x0A, {'d', '\t', 'u', 0}), Kind::audio,
                   "MPEG-1"},
        NamingCase{"language_cut_short", 0x03, descriptor(0x0A, {'d', 'e'}), Kind::audio, "MPEG-1"},
        // A descriptor that claims more than the loop holds is not read.
        NamingCase{"ac3_descriptor_cut", 0x06, Bytes{0x6A, 0x05, 0x00}, Kind::data, "type 0x06"}));

TEST(KindWord, EveryKind) {
    const Kind kinds[] = {Kind::pat,       Kind::cat,      Kind::nit,  Kind::sdt,   Kind::eit,
                          Kind::tdt,       Kind::pmt,      Kind::pcr,  Kind::video, Kind::audio,
                          Kind::subtitles, Kind::teletext, Kind::data, Kind::ecm,   Kind::emm};
    std::string words;
    for (const Kind kind : kinds) {
        words += std::string(kind_word(kind)) + " ";
    }
    EXPECT_EQ(words,
              "pat cat nit sdt eit tdt pmt pcr video audio subtitles teletext data ecm emm ");
}

}  // namespace
