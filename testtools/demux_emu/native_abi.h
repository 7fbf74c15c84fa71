// Included first by every source of the library: the stand-ins are built
// for the C library's own default time and file-offset sizes, whatever the
// build of the program around them chose. The 64-bit variants of a 32-bit
// C library are defined beside them under their own names.
#pragma once

#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
