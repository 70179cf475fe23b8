/*
 * Scans XML text once, ahead of parsing, to check that elements nest and close correctly, to
 * measure nesting depth and to report constructs it treats as unsupported. Scanner walks a
 * character pointer through the prolog and then the root element, keeping a stack of open tag
 * names that each end tag must match, and stops as soon as the root closes. The results tell
 * malformed text apart from unsupported constructs (a DOCTYPE, or a processing instruction inside
 * the root) and from nesting beyond the limit. removeBase64Attributes separately strips attributes
 * whose names start with "base64:" from an already parsed tree.
 */
#include "engine/XmlPreflight.h"

#include <cstring>
#include <vector>

namespace auralumen
{

namespace
{
    using Pointer = juce::String::CharPointerType;

    // Only these four characters count as space; any other character ends a name or counts as
    // text.
    bool isSpace (juce::juce_wchar c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    // The framework's identifier characters, used for tag, attribute and entity names.
    bool isNameChar (juce::juce_wchar c) noexcept
    {
        const auto u = (juce::uint32) c;

        // Below 160 only ASCII letters, digits and the four punctuation marks qualify; above that,
        // any letter or digit by the framework's classification.
        if (u < 160)
            return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                || u == '_' || u == '-' || u == ':' || u == '.';

        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    // -1 marks a non-hex character, which ends a hexadecimal character reference.
    int hexDigitValue (juce::juce_wchar c) noexcept
    {
        if (c >= '0' && c <= '9') return (int) (c - '0');
        if (c >= 'a' && c <= 'f') return (int) (c - 'a') + 10;
        if (c >= 'A' && c <= 'F') return (int) (c - 'A') + 10;
        return -1;
    }

    // Single-use scanner: each read function starts at its construct and leaves p just past it.
    // The text's terminating zero marks the end, and each loop stops there.
    class Scanner
    {
    public:
        Scanner (Pointer start, int maxDepthToAllow) : p (start), maxDepth (maxDepthToAllow) {}

        XmlPreflightResult run()
        {
            if (auto r = skipProlog(); r != XmlPreflightResult::wellFormed)
                return r;

            if (*p != '<')
                return XmlPreflightResult::malformed;

            if (auto r = readStartTag(); r != XmlPreflightResult::wellFormed || openNames.empty())
                return r;   // an error, or a root element without content

            // Root content: text is skipped, references are checked, and markup is dispatched by
            // its opening characters, longer openers before "<!"; the loop ends when the root's
            // end tag empties the stack.
            while (! openNames.empty())
            {
                const auto c = *p;

                if (c == 0)
                    return XmlPreflightResult::malformed;

                if (c == '&')
                {
                    ++p;
                    if (! readReference())
                        return XmlPreflightResult::malformed;
                }
                else if (c != '<')
                {
                    ++p;
                }
                else if (startsWith ("<!--"))
                {
                    if (! skipConstruct ("<!--", "-->"))
                        return XmlPreflightResult::malformed;
                }
                else if (startsWith ("<?"))
                {
                    // A complete processing instruction inside the root is reported unsupported;
                    // an unterminated one is malformed.
                    return skipConstruct ("<?", "?>") ? XmlPreflightResult::unsupported : XmlPreflightResult::malformed;
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (! skipConstruct ("<![CDATA[", "]]>"))
                        return XmlPreflightResult::malformed;
                }
                else if (startsWith ("</"))
                {
                    if (! readEndTag())
                        return XmlPreflightResult::malformed;
                }
                else if (startsWith ("<!"))
                {
                    // Any other "<!" declaration in content, including a DOCTYPE, is malformed.
                    return XmlPreflightResult::malformed;
                }
                else if (auto r = readStartTag(); r != XmlPreflightResult::wellFormed)
                {
                    return r;
                }
            }

            // Whatever follows the root element is never read by the parser.
            return XmlPreflightResult::wellFormed;
        }

        // Deepest element level accepted, the root being 1; read by preflightXml after run,
        // whatever the result.
        int deepest = 0;

    private:
        // Compares through a copy, so p does not move; a mismatch, including the end zero, stops
        // before reading past the text.
        bool startsWith (const char* ascii) const noexcept
        {
            auto q = p;

            for (auto* t = ascii; *t != 0; ++t)
                if (q.getAndAdvance() != (juce::juce_wchar) (unsigned char) *t)
                    return false;

            return true;
        }

        // p steps by whole characters, so this counts characters, not bytes.
        void advance (int numChars) noexcept
        {
            for (int i = 0; i < numChars; ++i)
                ++p;
        }

        // At an opener such as "<!--": skips it, then everything up to and including the
        // terminator. The opener's own characters never count towards the terminator.
        bool skipConstruct (const char* opener, const char* terminator) noexcept
        {
            advance ((int) std::strlen (opener));
            return skipPast (terminator);
        }

        bool skipPast (const char* terminator) noexcept
        {
            const auto length = (int) std::strlen (terminator);

            for (;;)
            {
                // Reaching the end before the terminator means the construct was never closed.
                if (*p == 0)
                    return false;

                if (startsWith (terminator))
                {
                    advance (length);
                    return true;
                }

                ++p;
            }
        }

        void skipSpaces() noexcept
        {
            while (isSpace (*p))
                ++p;
        }

        // Leaves p after the name and returns where it began, so an empty name shows as start ==
        // p.
        Pointer readName() noexcept
        {
            const auto start = p;

            while (isNameChar (*p))
                ++p;

            return start;
        }

        // Before the root, whitespace, comments and processing instructions such as the XML
        // declaration may repeat in any order; anything else goes back to run, which requires '<'.
        XmlPreflightResult skipProlog()
        {
            for (;;)
            {
                skipSpaces();

                if (startsWith ("<!--"))
                {
                    if (! skipConstruct ("<!--", "-->"))
                        return XmlPreflightResult::malformed;
                }
                else if (startsWith ("<?"))
                {
                    if (! skipConstruct ("<?", "?>"))
                        return XmlPreflightResult::malformed;
                }
                else if (startsWith ("<!DOCTYPE"))
                {
                    // A DOCTYPE is refused outright, before anything after it is scanned.
                    return XmlPreflightResult::unsupported;
                }
                else
                {
                    return XmlPreflightResult::wellFormed;
                }
            }
        }

        // At '<' followed by anything but '/', '!' or '?'.
        XmlPreflightResult readStartTag()
        {
            // The level this element would have. Example: with the root and one child open, a new
            // tag is level 3 and is refused when maxDepth is 2.
            const int level = (int) openNames.size() + 1;

            if (level > maxDepth)
                return XmlPreflightResult::tooDeep;

            deepest = juce::jmax (deepest, level);

            ++p;
            const auto nameStart = readName();

            if (nameStart == p)
                return XmlPreflightResult::malformed;

            // Copied so that the matching end tag can be compared against it once p has moved on.
            const juce::String name (nameStart, p);

            for (;;)
            {
                skipSpaces();
                const auto c = *p;

                // A self-closing tag counts towards depth but pushes nothing, so it needs no end
                // tag.
                if (c == '/')
                {
                    ++p;
                    if (*p != '>')
                        return XmlPreflightResult::malformed;

                    ++p;
                    return XmlPreflightResult::wellFormed;
                }

                if (c == '>')
                {
                    ++p;
                    openNames.push_back (name);
                    return XmlPreflightResult::wellFormed;
                }

                // An attribute must begin with a name character and be complete; anything else
                // makes the tag malformed.
                if (! isNameChar (c) || ! readAttribute())
                    return XmlPreflightResult::malformed;
            }
        }

        bool readAttribute()
        {
            // No empty-name check is needed: readStartTag calls here only at a name character.
            readName();
            skipSpaces();

            if (*p != '=')
                return false;

            ++p;
            skipSpaces();

            const auto quote = *p;

            if (quote != '"' && quote != '\'')
                return false;

            ++p;

            for (;;)
            {
                const auto c = *p;

                // A raw '<' or the end of text inside a value is malformed; only the quote that
                // opened the value closes it, so the other quote may appear inside.
                if (c == 0 || c == '<')
                    return false;

                ++p;

                if (c == quote)
                    return true;

                if (c == '&' && ! readReference())
                    return false;
            }
        }

        // After '&': a named entity or a character reference, complete with its ';'.
        bool readReference() noexcept
        {
            // Any name is accepted as a named entity; only its form, a name followed by ';', is
            // checked.
            if (*p != '#')
            {
                const auto start = readName();

                if (start == p || *p != ';')
                    return false;

                ++p;
                return true;
            }

            ++p;
            juce::int64 value = 0;
            int digits = 0;

            if (*p == 'x' || *p == 'X')
            {
                ++p;

                for (int d; (d = hexDigitValue (*p)) >= 0; ++p)
                {
                    // The digit caps keep value well within int64 before the range check; leading
                    // zeros count, so "&#x00000041;" passes with 8 digits and a ninth zero fails.
                    if (++digits > 8)
                        return false;

                    value = value * 16 + d;
                }
            }
            else
            {
                for (; *p >= '0' && *p <= '9'; ++p)
                {
                    if (++digits > 12)
                        return false;

                    value = value * 10 + (juce::int64) (*p - '0');
                }
            }

            // Example: "&#x110000;" is above the Unicode range, "&#0;" is below 1 and "&#;" has no
            // digits; all three are malformed.
            if (digits == 0 || *p != ';' || value < 1 || value > 0x10FFFF)
                return false;

            ++p;
            return true;
        }

        bool readEndTag()
        {
            advance (2);
            const auto nameStart = readName();

            // The end tag must name the innermost open element exactly; the stack is not empty
            // here because run loops only while elements are open.
            if (juce::String (nameStart, p) != openNames.back())
                return false;

            skipSpaces();

            if (*p != '>')
                return false;

            ++p;
            openNames.pop_back();
            return true;
        }

        Pointer p;
        const int maxDepth;
        std::vector<juce::String> openNames;
    };
}

// maxDepth counts the root as 1; depthFound, when given, receives the deepest level reached even
// when the scan fails.
XmlPreflightResult preflightXml (const juce::String& text, int maxDepth, int* depthFound)
{
    Scanner scanner (text.getCharPointer(), maxDepth);
    const auto result = scanner.run();

    if (depthFound != nullptr)
        *depthFound = scanner.deepest;

    return result;
}

void removeBase64Attributes (juce::XmlElement& root)
{
    // An explicit work list instead of recursion, so the depth of the tree does not grow the call
    // stack.
    std::vector<juce::XmlElement*> pending { &root };

    while (! pending.empty())
    {
        auto* element = pending.back();
        pending.pop_back();

        // Counts down so that removing an attribute does not shift the indices still to be
        // visited.
        for (int i = element->getNumAttributes(); --i >= 0;)
            if (element->getAttributeName (i).startsWith ("base64:"))
                element->removeAttribute (element->getAttributeName (i));

        // Children are queued after their parent's attributes are handled; the order of visits
        // does not affect the result.
        for (auto* child : element->getChildIterator())
            pending.push_back (child);
    }
}

} // namespace auralumen
