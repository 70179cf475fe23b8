#pragma once

#include <juce_core/juce_core.h>

namespace auralumen
{

/** What a look at an XML text, before the framework parses it, found. */
enum class XmlPreflightResult
{
    wellFormed,     // safe to hand to juce::parseXML
    malformed,      // not well-formed XML
    tooDeep,        // elements nested deeper than allowed
    unsupported     // well-formed, but uses what the parser mishandles: a <!DOCTYPE>,
                    // or a processing instruction inside an element
};

/**
    Checks, without recursion and without building anything, that a text is well-formed XML
    whose elements nest at most maxDepth levels deep (the root is level 1, its children
    level 2, and so on), with no document type and no processing instruction inside an
    element. The text must be valid UTF-8, as every String the framework decodes from bytes is.

    The framework's parser recurses once per nesting level, so a small text of nested
    elements overflows the stack; its entity expansion, which a document type feeds, recurses
    for ever on a self-referencing entity; and a processing instruction followed by text inside
    an element sends it round in a loop that never ends. None of these reaches the parser
    through this check. The check follows the parser where it is lenient (content after the
    root element is ignored, undeclared entities are kept) and is strict elsewhere (close tags
    must match, references must be complete).

    depthFound, when given, receives the deepest nesting level seen before the check ended.
*/
XmlPreflightResult preflightXml (const juce::String& text, int maxDepth, int* depthFound = nullptr);

/**
    Removes, from the element and everything inside it, every attribute whose name starts with
    "base64:". juce::ValueTree::fromXml decodes such attributes into binary properties and sizes
    the block from the number before the first dot, so "-1.x" asks for 2^64 bytes (the
    allocation throws and ends the program) and "2000000000.x" for 2 GB. Call it on untrusted
    XML before converting it to a tree; nothing the program writes uses such attributes.
*/
void removeBase64Attributes (juce::XmlElement& root);

} // namespace auralumen
