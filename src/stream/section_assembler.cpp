#include "stream/section_assembler.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies what the section under way still needs, handing each section on
// once whole; stops at stuffing or at a section too long to hold.
void collect(SectionAssembler& assembler, const std::uint8_t* data, std::size_t size,
             SectionSink sink, void* context) {
    while (assembler.collecting && size > 0) {
        if (assembler.filled == 0 && data[0] == STUFFING_TABLE_ID) {
            drop_section(assembler);
            return;
        }
        // The prefix first, then what its length claims; each pass copies
        // at least one byte.
        const std::size_t wanted =
            assembler.filled < SECTION_PREFIX_SIZE
                ? SECTION_PREFIX_SIZE
                : claimed_section_size(assembler.bytes.data(), assembler.filled);
        const std::size_t taken = std::min(wanted - assembler.filled, size);
        std::memcpy(assembler.bytes.data() + assembler.filled, data, taken);
        assembler.filled += taken;
        data += taken;
        size -= taken;
        if (assembler.filled < SECTION_PREFIX_SIZE) {
            continue;
        }
        const std::size_t claimed = claimed_section_size(assembler.bytes.data(), assembler.filled);
        if (claimed > assembler.bytes.size()) {
            drop_section(assembler);
            return;
        }
        if (assembler.filled == claimed) {
            assembler.filled = 0;
            sink(context, assembler.pid, assembler.bytes.data(), claimed);
        }
    }
}

}  // namespace

void take_payload(SectionAssembler& assembler, Continuity continuity, bool unit_start,
                  const std::uint8_t* payload, std::size_t size, SectionSink sink, void* context) {
    if (continuity == Continuity::duplicate || size == 0) {
        return;
    }
    if (continuity == Continuity::broken || continuity == Continuity::restart) {
        drop_section(assembler);
    }
    if (!unit_start) {
        collect(assembler, payload, size, sink, context);
        return;
    }
    const std::size_t pointer = payload[0];
    if (pointer >= size) {
        drop_section(assembler);
        return;
    }
    collect(assembler, payload + 1, pointer, sink, context);
    // A section cut short by the unit start is lost.
    assembler.collecting = true;
    assembler.filled = 0;
    collect(assembler, payload + 1 + pointer, size - 1 - pointer, sink, context);
}

void drop_section(SectionAssembler& assembler) {
    assembler.collecting = false;
    assembler.filled = 0;
}
