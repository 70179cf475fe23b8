#include "engine/PluginState.h"

#include "engine/SessionFile.h"
#include "engine/XmlPreflight.h"

#include <set>
#include <vector>

namespace auralumen
{

namespace
{
    constexpr std::uint32_t binaryXmlMagic = 0x21324356;   // "VC2!"
    constexpr int headerBytes = 8;

    bool isAllZeros (juce::String::CharPointerType p) noexcept
    {
        if (p.isEmpty())
            return false;

        for (auto c = p.getAndAdvance(); c != 0; c = p.getAndAdvance())
            if (c != '0')
                return false;

        return true;
    }

    // Well-formed UTF-8 up to the first zero byte or the end: no overlong form, no surrogate, nothing
    // above U+10FFFF. The framework's own check lets overlong forms through, which decode to other
    // characters than their bytes hold (0xC0 0xBC reads as '<') and change on the next save.
    bool isStrictUtf8 (const std::uint8_t* bytes, int numBytes) noexcept
    {
        for (int i = 0; i < numBytes && bytes[i] != 0;)
        {
            const auto lead = bytes[i];
            int extra;
            std::uint32_t value, lowest;

            if (lead < 0x80)      { ++i; continue; }
            else if (lead < 0xc2) return false;
            else if (lead < 0xe0) { extra = 1; value = lead & 0x1fu; lowest = 0x80; }
            else if (lead < 0xf0) { extra = 2; value = lead & 0x0fu; lowest = 0x800; }
            else if (lead < 0xf5) { extra = 3; value = lead & 0x07u; lowest = 0x10000; }
            else                  return false;

            if (numBytes - i - 1 < extra)
                return false;

            for (int k = 1; k <= extra; ++k)
            {
                const auto next = bytes[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                value = (value << 6) | (next & 0x3fu);
            }

            if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    // XML allows an attribute name once per element. The framework's parser keeps every repeat and
    // the tree conversion turns them into one property held twice, whose later copies a lookup
    // never sees and the next save silently drops.
    bool hasRepeatedAttribute (const juce::XmlElement& root)
    {
        std::vector<const juce::XmlElement*> pending { &root };
        std::set<juce::String> names;

        while (! pending.empty())
        {
            const auto* element = pending.back();
            pending.pop_back();
            names.clear();

            for (int i = 0; i < element->getNumAttributes(); ++i)
                if (! names.insert (element->getAttributeName (i)).second)
                    return true;

            for (const auto* child : element->getChildIterator())
                pending.push_back (child);
        }

        return false;
    }
}

juce::ValueTree readStateTree (const void* data, int sizeInBytes, const juce::Identifier& expectedType)
{
    if (data == nullptr || sizeInBytes <= headerBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength <= 0)
        return {};

    const auto length = juce::jmin (declaredLength, sizeInBytes - headerBytes);

    // Checked first, so that the decoder never meets a sequence that runs past the given bytes.
    const auto* textBytes = bytes + headerBytes;

    if (! isStrictUtf8 (reinterpret_cast<const std::uint8_t*> (textBytes), length))
        return {};

    const auto text = juce::String::fromUTF8 (textBytes, length);

    if (preflightXml (text, maxStateXmlDepth) != XmlPreflightResult::wellFormed)
        return {};

    auto xml = juce::parseXML (text);

    if (xml == nullptr || ! xml->hasTagName (expectedType.toString()) || hasRepeatedAttribute (*xml))
        return {};

    removeBase64Attributes (*xml);
    auto tree = juce::ValueTree::fromXml (*xml);
    return tree.hasType (expectedType) ? tree : juce::ValueTree();
}

juce::String formatSeed (std::uint64_t value)
{
    return formatU64 (value);
}

std::uint64_t parseSeed (const juce::var& value, std::uint64_t fallback)
{
    // parseU64 gives 0 both for a refused text and for a written zero; only the text tells them apart.
    if (const auto parsed = parseU64 (value); parsed != 0)
        return parsed;

    const auto text = value.toString();

    if (text.startsWith ("u64:"))
        return isAllZeros (text.getCharPointer() + 4) ? 0 : fallback;

    return isAllZeros (text.getCharPointer()) ? 0 : fallback;
}

} // namespace auralumen
