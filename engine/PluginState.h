#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

namespace auralumen
{

/** Deepest element nesting that the state reader hands to the XML parser; a state needs 3
    (root, VisualSession, Scene). */
constexpr int maxStateXmlDepth = 64;

/**
    The tree stored in the framework's binary XML form ("VC2!", a little-endian 32-bit text
    length, the XML text, a zero byte) when its root has the expected type; otherwise an invalid
    tree. A length larger than the bytes present is cut to them; a length of 0 or one that is
    negative as a signed number means there is no text.

    The text must be well-formed UTF-8 (no overlong forms) and pass preflightXml before the framework's parser sees it,
    an element that repeats an attribute name is refused (XML allows each name once), and
    attributes named "base64:..." are dropped before the tree conversion, so no input can
    overflow the stack, hang the parser or make the conversion allocate without bound.
*/
juce::ValueTree readStateTree (const void* data, int sizeInBytes, const juce::Identifier& expectedType);

/** "u64:" followed by lower-case hexadecimal without leading zeros ("u64:0" for zero). */
juce::String formatSeed (std::uint64_t value);

/** The number that a stored property denotes: "u64:<hex digits>" (either case) or plain
    decimal digits, fitting in 64 bits; anything else gives the fallback. */
std::uint64_t parseSeed (const juce::var& value, std::uint64_t fallback);

} // namespace auralumen
