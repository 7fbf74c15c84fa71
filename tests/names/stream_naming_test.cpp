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

INSTANTIATE_TEST_SUITE_P(
    Streams, Naming,
    ::testing::Values(
        NamingCase{"h262", 0x02, {}, Kind::video, "H.262"},
        NamingCase{"h264_language_not_shown", 0x1B, DEU, Kind::video, "H.264"},
        NamingCase{"h265", 0x24, {}, Kind::video, "H.265"},
        NamingCase{"mpeg1_audio", 0x03, DEU, Kind::audio, "MPEG-1 deu"},
        NamingCase{"mpeg2_audio", 0x04, {}, Kind::audio, "MPEG-2"},
        NamingCase{"adts_aac", 0x0F, DEU, Kind::audio, "AAC deu"},
        NamingCase{"latm_he_aac", 0x11, descriptor(0x7C, {0x2C}) + DEU, Kind::audio, "HE-AAC deu"},
        NamingCase{"latm_he_aac_v2", 0x11, descriptor(0x7C, {0x31}), Kind::audio, "HE-AACv2"},
        NamingCase{"aac_profile", 0x0F, descriptor(0x7C, {0x29}), Kind::audio, "AAC"},
        NamingCase{"ac3_descriptor", 0x06, ENG + descriptor(0x6A, {0x00}), Kind::audio, "AC-3 eng"},
        NamingCase{"enhanced_ac3_descriptor", 0x06, descriptor(0x7A, {0x00}), Kind::audio,
                   "E-AC-3"},
        NamingCase{"atsc_ac3_type", 0x81, ENG, Kind::audio, "AC-3 eng"},
        NamingCase{"atsc_eac3_type", 0x87, {}, Kind::audio, "E-AC-3"},
        NamingCase{"dts_descriptor", 0x06, descriptor(0x7B, {0x00, 0x00}), Kind::audio, "DTS"},
        NamingCase{"aac_descriptor_on_private", 0x06, descriptor(0x7C, {0x2E}), Kind::audio,
                   "HE-AAC"},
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
