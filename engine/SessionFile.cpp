/*
 * Converts visual sessions between VisualSession, ValueTree and XML files. A read goes from
 * readSessionFile or readSessionData to parseTerminatedSessionBytes, which decodes the text, runs
 * preflightXml, parses, strips base64 attributes and hands the tree to sessionFromValueTree. That
 * function defaults or clamps each value, then refuses the session on schema, size or validity
 * limits; each refusal leaves a sentence for the user in error. 64-bit numbers travel as "u64:"
 * plus hexadecimal through formatU64 and parseU64. A write serialises to a sibling temporary file
 * and renames it over the destination.
 */
#include "engine/SessionFile.h"

#include "engine/XmlPreflight.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace auralumen
{

namespace
{
    namespace ids
    {
        // These names are the file format itself: renaming one stops existing files from reading
        // back.
        const juce::Identifier visualSession ("VisualSession");
        const juce::Identifier scene ("Scene");

        const juce::Identifier schemaVersion ("schemaVersion");
        const juce::Identifier sessionId ("sessionId");
        const juce::Identifier seed ("seed");
        const juce::Identifier durationBeats ("durationBeats");
        const juce::Identifier style ("style");
        const juce::Identifier mainPrompt ("mainPrompt");
        const juce::Identifier negativePrompt ("negativePrompt");

        const juce::Identifier identity ("identity");
        // The scene kind is stored under the property name "scene", on elements that are
        // themselves named Scene.
        const juce::Identifier sceneKind ("scene");
        const juce::Identifier startBeat ("startBeat");
        const juce::Identifier transition ("transition");
        const juce::Identifier palette ("palette");
        const juce::Identifier energy ("energy");
        const juce::Identifier locked ("locked");
    }

    // XML keys of the twelve controls, in the order of VisualControls::fields.
    const char* const controlKeys[VisualControls::numControls] = {
        "intensity", "motion", "chaos", "colour", "effects", "cutRate",
        "reactivity", "kickReact", "snareReact", "hatReact", "bassReact", "vocalReact"
    };

    namespace messages
    {
        const char* const notFound       = "The selected session file does not exist.";
        const char* const tooLarge       = "The selected session file is too large.";
        const char* const notXml         = "The selected session file is not valid XML.";
        const char* const notSupported   = "The selected file is not a supported Auralumen session.";
        const char* const invalid        = "The visual session is invalid.";
        const char* const notWritable    = "The selected session location is not writable.";
        const char* const notSerialised  = "Could not serialize the visual session.";
        const char* const tempNotWritten = "Could not write the temporary session file.";
        const char* const notReplaced    = "Could not replace the destination session file.";
    }

    // Built on each call from maxPlanBeats, so the message always states the current limit.
    juce::String tooLongMessage()
    {
        return "The selected session is longer than the " + juce::String ((int) maxPlanBeats)
             + " beats that Auralumen supports.";
    }

    int clampInt (int value, int lowest, int highest) noexcept
    {
        return value < lowest ? lowest : (value > highest ? highest : value);
    }

    // A value that is not a finite number is never stored: the default takes its place.
    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    Scene readScene (const juce::ValueTree& tree)
    {
        Scene scene;
        // A missing identity reads as "0", and an unparsable one also gives 0 through parseU64.
        scene.identity = parseU64 (tree.getProperty (ids::identity, "0"));
        scene.startBeat = (double) tree.getProperty (ids::startBeat, 0.0);
        scene.durationBeats = (double) tree.getProperty (ids::durationBeats, 0.0);
        // Out-of-range values are pulled to the nearest end: a kind of 9 gives 5, and a transition
        // of -2 gives 0.
        scene.scene = (std::uint8_t) clampInt ((int) tree.getProperty (ids::sceneKind, 0), 0, 5);
        scene.transition = (std::uint8_t) clampInt ((int) tree.getProperty (ids::transition, 0), 0, 3);

        const int palette = (int) tree.getProperty (ids::palette, 0);
        // A negative palette becomes 0; no upper bound is applied here.
        scene.palette = palette > 0 ? palette : 0;

        // Missing, infinite or NaN energy all read as 0.5.
        scene.energy = finiteOr (getFloatProperty (tree, ids::energy, 0.5f), 0.5f);
        scene.locked = (bool) tree.getProperty (ids::locked, false);
        return scene;
    }

    // Accepts only a non-empty run of digits in the radix, with no sign, spaces or prefix; result
    // is written only on success.
    bool parseDigits (juce::String::CharPointerType p, std::uint64_t radix, std::uint64_t& result) noexcept
    {
        if (p.isEmpty())
            return false;

        std::uint64_t value = 0;

        for (auto c = p.getAndAdvance(); c != 0; c = p.getAndAdvance())
        {
            std::uint64_t digit;

            if (c >= '0' && c <= '9')
                digit = (std::uint64_t) (c - '0');
            else if (radix == 16 && c >= 'a' && c <= 'f')
                digit = (std::uint64_t) (c - 'a') + 10;
            else if (radix == 16 && c >= 'A' && c <= 'F')
                digit = (std::uint64_t) (c - 'A') + 10;
            else
                return false;

            // Refuses before multiplying whenever value * radix + digit would pass 2^64 - 1: in
            // decimal, 18446744073709551615 is read and 18446744073709551616 is refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / radix)
                return false;

            value = value * radix + digit;
        }

        result = value;
        return true;
    }
}

//==============================================================================
juce::String formatU64 (std::uint64_t value)
{
    // Sixteen hex digits hold any 64-bit value, plus one byte for the terminator; the digits are
    // filled from the end.
    char digits[17];
    int start = 16;
    digits[16] = 0;

    // The do/while writes at least one digit, so 0 gives "u64:0" and 255 gives "u64:ff".
    do
    {
        digits[--start] = "0123456789abcdef"[value & 15u];
        value >>= 4;
    }
    while (value != 0);

    return "u64:" + juce::String (digits + start);
}

std::uint64_t parseU64 (const juce::var& value)
{
    const auto text = value.toString();
    std::uint64_t result = 0;

    // Any failure returns 0: "u64:" alone or "u64:-1" gives 0, and so does text that is neither
    // hex nor decimal.
    if (text.length() >= 4 && text.startsWith ("u64:"))
        return parseDigits (text.getCharPointer() + 4, 16, result) ? result : 0;

    return parseDigits (text.getCharPointer(), 10, result) ? result : 0;
}

float getFloatProperty (const juce::ValueTree& tree, const juce::Identifier& name, float defaultValue)
{
    // A missing property reads as the default, widened to double.
    const auto value = (double) tree.getProperty (name, (double) defaultValue);
    constexpr auto largest = (double) std::numeric_limits<float>::max();

    // Narrowing a double beyond the float range is undefined; give the infinity it rounds to.
    if (value > largest)
        return std::numeric_limits<float>::infinity();

    if (value < -largest)
        return -std::numeric_limits<float>::infinity();

    // In range, the narrowing is defined; a NaN passes through to the callers' finiteOr.
    return (float) value;
}

//==============================================================================
juce::ValueTree sessionToValueTree (const VisualSession& session)
{
    juce::ValueTree tree (ids::visualSession);
    // Properties are written under the names that sessionFromValueTree reads, and 64-bit values go
    // through formatU64 so they survive as text.
    tree.setProperty (ids::schemaVersion, session.schemaVersion, nullptr);
    tree.setProperty (ids::sessionId, formatU64 (session.sessionId), nullptr);
    tree.setProperty (ids::seed, formatU64 (session.seed), nullptr);
    tree.setProperty (ids::durationBeats, session.durationBeats, nullptr);
    tree.setProperty (ids::style, session.style, nullptr);
    tree.setProperty (ids::mainPrompt, session.mainPrompt, nullptr);
    tree.setProperty (ids::negativePrompt, session.negativePrompt, nullptr);

    for (int i = 0; i < VisualControls::numControls; ++i)
        tree.setProperty (controlKeys[i], (double) (session.controls.*VisualControls::fields[i]), nullptr);

    for (const auto& scene : session.scenes)
    {
        // Scenes are written in the order of session.scenes, and the reader appends them in
        // document order, so the order survives a round trip.
        juce::ValueTree child (ids::scene);
        child.setProperty (ids::identity, formatU64 (scene.identity), nullptr);
        child.setProperty (ids::startBeat, scene.startBeat, nullptr);
        child.setProperty (ids::durationBeats, scene.durationBeats, nullptr);
        child.setProperty (ids::sceneKind, (int) scene.scene, nullptr);
        child.setProperty (ids::transition, (int) scene.transition, nullptr);
        child.setProperty (ids::palette, scene.palette, nullptr);
        child.setProperty (ids::energy, (double) scene.energy, nullptr);
        child.setProperty (ids::locked, scene.locked, nullptr);
        tree.appendChild (child, nullptr);
    }

    return tree;
}

std::optional<VisualSession> sessionFromValueTree (const juce::ValueTree& tree)
{
    if (tree.getType() != ids::visualSession)
        return std::nullopt;

    VisualSession session;
    // Cleared so the result holds only the scenes read from this tree.
    session.scenes.clear();
    // A missing version reads as 0.
    session.schemaVersion = (int) tree.getProperty (ids::schemaVersion, 0);
    session.sessionId = parseU64 (tree.getProperty (ids::sessionId, "0"));
    session.seed = parseU64 (tree.getProperty (ids::seed, "0"));
    session.durationBeats = (double) tree.getProperty (ids::durationBeats, 0.0);
    session.style = tree.getProperty (ids::style, "AUTO").toString();
    session.mainPrompt = tree.getProperty (ids::mainPrompt, juce::String()).toString();
    session.negativePrompt = tree.getProperty (ids::negativePrompt, juce::String()).toString();

    const VisualControls defaults;

    for (int i = 0; i < VisualControls::numControls; ++i)
    {
        const auto field = VisualControls::fields[i];
        // A control that is missing, beyond the float range or NaN takes the VisualControls
        // default; clampVisualControls then bounds the rest.
        session.controls.*field = finiteOr (getFloatProperty (tree, controlKeys[i], defaults.*field), defaults.*field);
    }

    clampVisualControls (session.controls);

    // The unsigned cast turns negative versions huge, so only 0, 1 and 2 pass: -1 becomes
    // 4294967295 and is refused.
    if ((std::uint32_t) session.schemaVersion > 2)
        return std::nullopt;

    // The child count is checked before any scene is read, so an oversized tree is refused without
    // building its scenes.
    if (tree.getNumChildren() > maxSessionChildElements)
        return std::nullopt;

    // Regenerating a longer plan would build scenes without bound.
    if (session.durationBeats > maxPlanBeats)
        return std::nullopt;

    // Children of any other type are skipped.
    for (const auto& child : tree)
        if (child.getType() == ids::scene)
            session.scenes.push_back (readScene (child));

    // isPlanValid is the last check on the assembled session; it gives no reason, so callers
    // choose the message.
    if (! isPlanValid (session))
        return std::nullopt;

    return session;
}

//==============================================================================
namespace
{
    // The number of zero bytes kept after the data for the decoder's over-read.
    constexpr size_t terminatorBytes = 4;

    // bytes must hold numBytes of file data followed by zero bytes: the framework's text
    // decoder reads one byte beyond what it is given for some inputs (a UTF-8 byte-order
    // mark alone, for one).
    std::optional<VisualSession> parseTerminatedSessionBytes (const juce::MemoryBlock& bytes, size_t numBytes,
                                                              juce::String& error)
    {
        jassert (bytes.getSize() >= numBytes + terminatorBytes);

        // Decoding into a String first (UTF-16 with a byte-order mark, else UTF-8, else
        // Windows-1252) means the parser only ever walks valid UTF-8.
        const auto text = juce::String::createStringFromData (bytes.getData(), (int) numBytes);

        // Preflight runs before the framework's parser. Excess depth or an unsupported construct
        // is reported as an unsupported session, not as bad XML.
        switch (preflightXml (text, maxSessionXmlDepth))
        {
            case XmlPreflightResult::wellFormed:
                break;

            case XmlPreflightResult::malformed:
                error = messages::notXml;
                return std::nullopt;

            case XmlPreflightResult::tooDeep:
            case XmlPreflightResult::unsupported:
                error = messages::notSupported;
                return std::nullopt;
        }

        const auto xml = juce::parseXML (text);

        if (xml == nullptr)
        {
            error = messages::notXml;
            return std::nullopt;
        }

        // Attributes the reader does not read are ignored; these ones would otherwise be
        // decoded, unchecked, by the tree conversion.
        removeBase64Attributes (*xml);

        const auto tree = juce::ValueTree::fromXml (*xml);

        if (auto session = sessionFromValueTree (tree))
            return session;

        // Only a VisualSession whose durationBeats is over the limit gets the length message;
        // every other refusal reports an unsupported file.
        if (tree.getType() == ids::visualSession && (double) tree.getProperty (ids::durationBeats, 0.0) > maxPlanBeats)
            error = tooLongMessage();
        else
            error = messages::notSupported;

        return std::nullopt;
    }
}

std::optional<VisualSession> readSessionData (const void* data, size_t numBytes, juce::String& error)
{
    // Keeps numBytes + terminatorBytes within int, which the decoder's length argument needs.
    if (numBytes > (size_t) std::numeric_limits<int>::max() - terminatorBytes)
    {
        error = messages::tooLarge;
        return std::nullopt;
    }

    // Zero-initialised, so the four bytes after the copied data are the terminator.
    juce::MemoryBlock bytes (numBytes + terminatorBytes, true);

    // With no bytes the copy is skipped, and the text is empty.
    if (numBytes > 0)
        bytes.copyFrom (data, 0, numBytes);

    return parseTerminatedSessionBytes (bytes, numBytes, error);
}

std::optional<VisualSession> readSessionFile (const juce::File& file, juce::String& error)
{
    // An empty path, a missing file and a directory are all reported as not found.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        error = messages::notFound;
        return std::nullopt;
    }

    // The size is checked before reading, so a huge file is refused without being loaded.
    if (file.getSize() > maxSessionFileBytes)
    {
        error = messages::tooLarge;
        return std::nullopt;
    }

    juce::FileInputStream in (file);
    juce::MemoryBlock data;

    // At most one byte past the limit is read, enough to see growth without reading the whole
    // file; a stream that fails to open leaves data empty.
    if (in.openedOk())
        in.readIntoMemoryBlock (data, (ssize_t) maxSessionFileBytes + 1);

    // The file may have grown since its size was taken.
    if ((juce::int64) data.getSize() > maxSessionFileBytes)
    {
        error = messages::tooLarge;
        return std::nullopt;
    }

    const auto numBytes = data.getSize();
    // Grows the block by four zero-filled bytes to meet parseTerminatedSessionBytes' precondition.
    data.ensureSize (numBytes + terminatorBytes, true);
    return parseTerminatedSessionBytes (data, numBytes, error);
}

//==============================================================================
bool replaceFileAtomically (const juce::File& source, const juce::File& target)
{
    // rename() swaps the directory entry in one step: the target is the old file or the new
    // one, never missing. Deleting the target first and then moving would lose it for good
    // whenever the move failed.
    return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

// Checks the plan, writes the XML beside the destination, then renames it over the destination, so
// an existing file is only ever replaced by a complete one.
juce::Result writeSessionFile (const VisualSession& session, const juce::File& destination)
{
    if (! isPlanValid (session))
        return juce::Result::fail (messages::invalid);

    if (! destination.hasWriteAccess())
        return juce::Result::fail (messages::notWritable);

    // A sibling keeps the rename within one directory: "a.xml" is first written as "a.xml.tmp".
    const auto temporary = destination.getSiblingFile (destination.getFileName() + ".tmp");
    const auto xml = sessionToValueTree (session).createXml();

    if (xml == nullptr)
        return juce::Result::fail (messages::notSerialised);

    if (! xml->writeTo (temporary, juce::XmlElement::TextFormat()))
        return juce::Result::fail (messages::tempNotWritten);

    // Recorded before the rename for the cleanup that follows a failure.
    const bool destinationExisted = destination.exists();

    if (! replaceFileAtomically (temporary, destination))
    {
        // Should the destination have vanished after all, the temporary file is the only copy.
        if (! destinationExisted || destination.exists())
            temporary.deleteFile();

        // The temporary file is kept only when a destination that existed before is now missing.
        return juce::Result::fail (messages::notReplaced);
    }

    return juce::Result::ok();
}

} // namespace auralumen
