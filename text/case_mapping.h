// Case mapping of 16-bit units and UTF-8 text by the Unicode simple mappings, and the A-Z-only
// case-blind comparison of the wide string's searches.
#ifndef XVBASE_TEXT_CASE_MAPPING_H
#define XVBASE_TEXT_CASE_MAPPING_H

#include <cstddef>
#include <cstdint>

namespace xv {

// Maps units in place: every unit whose simple upper- or lower-case mapping is one unit takes it;
// the others (surrogate halves among them) stay. Cannot fail.
void UpperCaseWide(unsigned short* units, size_t count);
void LowerCaseWide(unsigned short* units, size_t count);

// The same over UTF-8 bytes: a character is mapped only when its mapping encodes to as many
// bytes, so that the text keeps its length; malformed bytes and four-byte characters stay.
void UpperCaseNarrow(char* text, size_t count);
void LowerCaseNarrow(char* text, size_t count);

// Compares count units with only the 26 letters A-Z folded to a-z, as the C library's case-blind
// wide comparison does in its default locale: negative, 0 or positive.
int32_t CompareFoldedWide(const unsigned short* a, const unsigned short* b, size_t count);

}  // namespace xv

#endif
