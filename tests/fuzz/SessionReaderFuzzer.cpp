// libFuzzer harness for the session reader. Besides surviving every input, the reader must keep
// its promises: a session it accepts is valid, within its limits, survives writing and reading
// again unchanged, and can be regenerated; a refusal carries one of its sentences. The XML
// pre-check must agree with the framework's parser on every text it lets through.

#include "engine/Director.h"
#include "engine/SessionFile.h"
#include "engine/XmlPreflight.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace auralumen;

namespace
{
    // abort() makes libFuzzer keep the current input as a crash, after the reason is printed.
    void require (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "SessionReaderFuzzer: %s\n", what);
            std::abort();
        }
    }

    // The match is exact, so any other wording, including an empty message, fails the refusal
    // check.
    bool isKnownRefusal (const juce::String& message)
    {
        return message == "The selected session file is too large."
            || message == "The selected session file is not valid XML."
            || message == "The selected file is not a supported Auralumen session."
            || message == "The selected session is longer than the 400000 beats that Auralumen supports.";
    }

    // Walks the tree with an explicit stack rather than recursion, so a deeply nested input cannot
    // exhaust the call stack. The root counts as depth 1 and text elements are skipped:
    // <a><b/></a> gives 2.
    int elementDepth (const juce::XmlElement& root)
    {
        int deepest = 0;
        std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };

        while (! pending.empty())
        {
            const auto [element, depth] = pending.back();
            pending.pop_back();
            deepest = juce::jmax (deepest, depth);

            for (auto* child : element->getChildIterator())
                if (! child->isTextElement())
                    pending.emplace_back (child, depth + 1);
        }

        return deepest;
    }

    void checkAcceptedSession (const VisualSession& session)
    {
        require (isPlanValid (session), "accepted session is not valid");
        // Schema versions 1 and 2 are the only ones an accepted session may carry.
        require (session.schemaVersion == 1 || session.schemaVersion == 2, "schema version outside 1..2");
        require (session.durationBeats <= maxPlanBeats, "session longer than the bound");
        require (session.scenes.size() <= (size_t) maxSessionChildElements, "too many scenes");

        // VisualControls::fields lists member pointers, so every control is checked without naming
        // each one; NaN fails isfinite.
        for (auto field : VisualControls::fields)
        {
            const float v = session.controls.*field;
            require (std::isfinite (v) && v >= 0.0f && v <= 1.0f, "control outside 0..1");
        }

        for (const auto& scene : session.scenes)
        {
            // palette has only a lower bound here; scene and transition must lie in 0..5 and 0..3.
            require (scene.scene <= 5 && scene.transition <= 3 && scene.palette >= 0, "scene field out of range");
            require (std::isfinite (scene.energy), "energy not finite");
        }

        // The value-tree form alone must reproduce the session exactly.
        const auto viaTree = sessionFromValueTree (sessionToValueTree (session));
        require (viaTree.has_value() && *viaTree == session, "tree round trip changed the session");

        const auto xml = sessionToValueTree (session).createXml();
        require (xml != nullptr, "session did not serialise");
        const auto text = xml->toString();
        juce::String error;
        // The text round trip goes through readSessionData, the same entry point the fuzz input
        // used.
        const auto viaText = readSessionData (text.toRawUTF8(), text.getNumBytesAsUTF8(), error);
        require (viaText.has_value() && *viaText == session, "text round trip changed the session");

        // The seed is moved by goldenGamma, so regeneration uses a different seed from the
        // accepted one.
        const auto regenerated = regeneratePlanKeepingLocks (session, session.seed + director::goldenGamma);
        require (isPlanValid (regenerated), "regenerated plan is not valid");
    }
}

#ifdef AURALUMEN_UBSAN_SUPPRESSIONS
// Makes UBSan stop at the first report with a stack trace, while honouring the suppressions file
// named at build time.
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" AURALUMEN_UBSAN_SUPPRESSIONS;
}
#endif

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The file reader refuses larger files before it reads them.
    if (size > (size_t) maxSessionFileBytes)
        return 0;

    juce::String error;
    // Every input under the size bound reaches the reader, including empty and non-UTF-8 data.
    const auto session = readSessionData (data, size, error);

    if (session.has_value())
    {
        // On success the error text must stay empty.
        require (error.isEmpty(), "success changed the error text");
        checkAcceptedSession (*session);
    }
    else
    {
        require (isKnownRefusal (error), "refusal without a known sentence");
    }

    // The framework's decoder may read a byte past its input, so it gets a zero-padded copy.
    juce::MemoryBlock padded (size + 4, true);
    // With an empty input nothing is copied, and padded holds only its zeroed bytes.
    if (size > 0)
        padded.copyFrom (data, 0, size);

    // Only size bytes form the text; the four zero bytes lie past it and are never part of the
    // string.
    const auto text = juce::String::createStringFromData (padded.getData(), (int) size);
    int depth = 0;

    // The parser is consulted only when the pre-check calls the text well formed. The two must
    // then agree on acceptance and on nesting depth.
    if (preflightXml (text, maxSessionXmlDepth, &depth) == XmlPreflightResult::wellFormed)
    {
        const auto xml = juce::parseXML (text);
        require (xml != nullptr, "pre-check passed a text that the parser refuses");
        require (elementDepth (*xml) == depth, "pre-check measured another depth than the parser built");
    }

    return 0;
}
