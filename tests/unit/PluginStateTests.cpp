/*
 * Tests the processor's saved-state format and restore rules, plus the text form of seeds. Helpers
 * build blobs in the framework's binary layout around chosen text or raw bytes, read saved blobs
 * back as XML trees, and take `Observed` snapshots of parameters, revision, next seed and plan so
 * a rejected restore can be shown to leave everything as it was. The tests cover the saved layout,
 * byte-exact round trips, the order of restoring parameters, then plan, then seed counter, odd
 * parameter values and attributes, and the refusal of malformed, truncated, mutated and random
 * blobs. The last test calls the tree reader directly.
 */
#include "engine/AuralumenAudioProcessor.h"
#include "engine/Director.h"
#include "engine/PluginState.h"
#include "engine/SessionFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace auralumen;

namespace
{

    // All 14 parameter ids; `Observed` reads them in this order, and the layout test expects
    // exactly this many `PARAM` children.
    const char* const parameterIds[] = { "intensity", "motion", "chaos", "colour", "effects", "cut_rate",
                                         "reactivity", "kick_react", "snare_react", "hat_react", "bass_react",
                                         "vocal_react", "style", "auto_director" };

    // The framework's binary form around text bytes: magic, length, text, zero byte.
    juce::MemoryBlock blobFromRawText (const std::string& bytes)
    {
        // The blob takes raw bytes, so tests can write invalid UTF-8 that a `juce::String` would
        // not carry.
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        // The length counts only the text, not the trailing zero, so a blob is always 9 bytes
        // longer than its text.
        out.writeInt ((int) bytes.size());
        out.write (bytes.data(), bytes.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock blobFromText (const juce::String& text)
    {
        // The text goes in as its UTF-8 bytes.
        return blobFromRawText (text.toStdString());
    }

    juce::MemoryBlock blobFromBytes (const std::vector<std::uint8_t>& bytes)
    {
        // Bytes used as they are, with no header or trailing zero added.
        return juce::MemoryBlock (bytes.data(), bytes.size());
    }

    juce::String textOf (const juce::MemoryBlock& blob)
    {
        // Skips the 8-byte header and drops the trailing zero, so the blob must hold at least 9
        // bytes.
        return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
    }

    juce::MemoryBlock stateOf (AuralumenAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (AuralumenAudioProcessor& p, const juce::MemoryBlock& blob)
    {
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    juce::ValueTree treeOf (const juce::MemoryBlock& blob)
    {
        auto xml = juce::parseXML (textOf (blob));
        // A text that is not XML gives an invalid tree instead of a null dereference.
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }

    void setParameter (AuralumenAudioProcessor& p, const char* id, float plainValue)
    {
        auto* parameter = p.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Everything a restore may change, cheap enough to compare thousands of times.
    struct Observed
    {
        std::vector<float> parameters;
        std::uint64_t revision = 0;
        std::uint64_t nextSeed = 0;
        VisualSession plan;

        explicit Observed (const AuralumenAudioProcessor& p)
            : revision (p.getPlanRevision()), nextSeed (p.getNextSeed()), plan (p.getPlanSnapshot())
        {
            for (auto* id : parameterIds)
                parameters.push_back (p.rawParameterValue (id));
        }

        bool operator== (const Observed& o) const
        {
            // All four parts must match; the plan is compared field by field through
            // `VisualSession`'s own equality.
            return parameters == o.parameters && revision == o.revision && nextSeed == o.nextSeed && plan == o.plan;
        }
    };

    // A state text with the given session element (or none) and nextSeed attribute (or none).
    juce::String stateText (const juce::String& rootAttributes, const juce::String& children)
    {
        // The fixed parameters give intensity 0.25 and a style index of 5, which the restore-order
        // test expects to read as "SOURCE REMIX".
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AURALUMEN_STATE " + rootAttributes + ">"
             + "<PARAM id=\"intensity\" value=\"0.25\"/><PARAM id=\"style\" value=\"5.0\"/>"
             + children + "</AURALUMEN_STATE>";
    }

    // The first scene is stored locked and the plan's seed is 0x77, so a restore that installs
    // this session can be recognised.
    const juce::String twoSceneSession = "<VisualSession schemaVersion=\"2\" sessionId=\"u64:9\" seed=\"u64:77\" "
                                         "durationBeats=\"16\" mainPrompt=\"kept\">"
                                         "<Scene identity=\"u64:1\" startBeat=\"0\" durationBeats=\"8\" locked=\"1\"/>"
                                         "<Scene identity=\"u64:2\" startBeat=\"8\" durationBeats=\"8\"/>"
                                         "</VisualSession>";

    // A processor whose state differs from a new one's in parameters, plan and seed counter.
    void makeDistinctive (AuralumenAudioProcessor& p)
    {
        // Every value differs from its default; style 23 is expected to read back as "HORROR".
        setParameter (p, "intensity", 0.125f);
        setParameter (p, "vocal_react", 0.9f);
        setParameter (p, "style", 23.0f);
        setParameter (p, "auto_director", 0.0f);
        // Two plans are installed, so the revision and the counter both differ from a new
        // processor's.
        p.newPlan();
        // The prompt holds quotes, `<`, `&` and a line break, all of which the XML writer has to
        // escape.
        p.applyDirectorPrompt ("glass \"cathedral\" <at> dusk & after\nsecond line", "no text");
    }
}

//==============================================================================
TEST (PluginStateSeeds, FormatAndParse)
{
    // Lower-case hex after a `u64:` prefix, with no leading zeros.
    EXPECT_EQ (formatSeed (0), "u64:0");
    EXPECT_EQ (formatSeed (255), "u64:ff");
    EXPECT_EQ (formatSeed (0x415552414C554D45ull), "u64:415552414c554d45");
    EXPECT_EQ (formatSeed (~0ull), "u64:ffffffffffffffff");

    constexpr std::uint64_t fallback = 0xfeedull;

    struct Case { const char* text; std::uint64_t expected; };
    // Accepted forms are `u64:` followed by 1 to 16 hex digits in either case, or plain decimal
    // that fits 64 bits; anything with spaces, a sign, a different prefix, an exponent or a
    // fraction gives the fallback.
    const Case cases[] = {
        { "u64:ff", 255 }, { "u64:FF", 255 }, { "u64:0", 0 }, { "u64:000", 0 }, { "u64:00ff", 255 },
        { "255", 255 }, { "0", 0 }, { "00", 0 },
        { "u64:ffffffffffffffff", ~0ull }, { "18446744073709551615", ~0ull },
        { "u64:10000000000000000", fallback },   // seventeen digits: does not fit
        { "18446744073709551616", fallback },
        { "u64:", fallback }, { "u64", fallback }, { "", fallback }, { "0xff", fallback }, { " 255", fallback },
        { "255 ", fallback }, { "-1", fallback }, { "+1", fallback }, { "U64:ff", fallback }, { "u64:fg", fallback },
        { "u64:255", 0x255 },   // the prefix means hexadecimal, never decimal
        { "1e3", fallback }, { "12.0", fallback },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseSeed (juce::var (c.text), fallback), c.expected) << '"' << c.text << '"';

    // Formatting and parsing together give back the original value, including both ends of the
    // range.
    for (const std::uint64_t v : { 0ull, 1ull, 0x9E3779B97F4A7C15ull, ~0ull })
        EXPECT_EQ (parseSeed (formatSeed (v), fallback), v);
}

//==============================================================================
TEST (PluginState, BinaryFormIsMagicLengthSingleLineXmlAndZeroByte)
{
    AuralumenAudioProcessor processor;
    makeDistinctive (processor);

    // A destination that already holds data is replaced, not appended to.
    juce::MemoryBlock blob ("leftover bytes", 14);
    processor.getStateInformation (blob);

    // More than the 9 bytes of header and terminator, so some text is present.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const std::uint8_t*> (blob.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The magic bytes read as a little-endian 32-bit integer.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // Length field plus 8 header bytes plus the zero byte gives the whole blob.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4) + 9, blob.getSize());
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = textOf (blob);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << "the prompt's line break must be escaped, not written";
    EXPECT_FALSE (text.containsChar (0));

    const auto tree = treeOf (blob);
    ASSERT_EQ (tree.getType().toString(), "AURALUMEN_STATE");
    EXPECT_EQ (tree.getProperty ("nextSeed").toString(), formatSeed (processor.getNextSeed()));

    // One child per parameter followed by exactly one session.
    ASSERT_EQ (tree.getNumChildren(), 15);

    for (int i = 0; i < 14; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_EQ (child.getType().toString(), "PARAM");
        const auto id = child.getProperty ("id").toString();
        EXPECT_TRUE (juce::StringArray (parameterIds, 14).contains (id)) << id;
        // Each stored value is the parameter's raw value, not its normalised one.
        EXPECT_EQ ((float) child.getProperty ("value"), processor.rawParameterValue (id)) << id;
    }

    // The session comes after all 14 parameters.
    const auto sessionChild = tree.getChild (14);
    EXPECT_EQ (sessionChild.getType().toString(), "VisualSession");
    const auto session = sessionFromValueTree (sessionChild);
    ASSERT_TRUE (session.has_value());
    EXPECT_EQ (*session, processor.getPlanSnapshot());
    EXPECT_EQ (session->style, "HORROR") << "the snapshot carries the current parameters";
    EXPECT_EQ (session->mainPrompt, "glass \"cathedral\" <at> dusk & after\nsecond line");
}

TEST (PluginState, RoundTripReproducesParametersPlanAndSeedCounter)
{
    AuralumenAudioProcessor source;
    makeDistinctive (source);
    // Changed after the plans were made, so the saved plan's controls differ from the ones it was
    // built with.
    setParameter (source, "chaos", 0.0f);
    const auto saved = stateOf (source);

    AuralumenAudioProcessor restored;
    restore (restored, saved);

    // Comparing snapshots only through their `parameters` vectors keeps the revision out of the
    // comparison.
    EXPECT_EQ (Observed (restored).parameters, Observed (source).parameters);
    EXPECT_EQ (restored.getPlanSnapshot(), source.getPlanSnapshot());
    EXPECT_EQ (restored.getNextSeed(), source.getNextSeed());
    // A restore that carries a plan installs it once, however many revisions the source had.
    EXPECT_EQ (restored.getPlanRevision(), 1u) << "one installed plan";
    EXPECT_EQ (stateOf (restored), saved) << "saving again gives the same bytes";

    // The counter goes on where the source's would: the next plans match.
    source.newPlan();
    restored.newPlan();
    // Both processors generate from the same next seed, so they build equal plans.
    EXPECT_EQ (restored.getPlanSnapshot(), source.getPlanSnapshot());
}

TEST (PluginState, ARestoredStateSavesOnlyTheCurrentPlan)
{
    AuralumenAudioProcessor processor;
    // The stored counter is 0x1234 while the stored plan's seed is 0x77, so the two are easy to
    // tell apart.
    restore (processor, blobFromText (stateText ("nextSeed=\"u64:1234\"", twoSceneSession)));
    ASSERT_EQ (processor.getPlanSnapshot().seed, 0x77u);

    processor.newPlan();   // consumes 0x1234
    const auto current = processor.getPlanSnapshot();
    // The seed comes from the restored counter, not from the stored plan.
    ASSERT_EQ (current.seed, 0x1234u);

    const auto tree = treeOf (stateOf (processor));
    int sessions = 0;

    for (const auto& child : tree)
        if (child.hasType ("VisualSession"))
            ++sessions;

    EXPECT_EQ (sessions, 1);
    EXPECT_EQ (sessionFromValueTree (tree.getChildWithName ("VisualSession")), current);
    // Saving again writes the counter as it stands after that plan: 0x1234 plus `goldenGamma`.
    EXPECT_EQ (tree.getProperty ("nextSeed").toString(), formatSeed (0x1234 + director::goldenGamma));
}

//==============================================================================
TEST (PluginState, RestoreOrderParametersThenPlanThenSeedCounter)
{
    struct Case
    {
        const char* what;
        // Attributes of the state root, e.g. the `nextSeed` text.
        juce::String rootAttributes;
        juce::String children;
        // True when the stored session is expected to become the current plan.
        bool storedPlanInstalled;
        // True when the counter is expected to take the stored `nextSeed` value of 0xabc.
        bool counterFromState;
    };

    // The invalid session has a scene without an identity, and the long one exceeds the longest
    // plan allowed; both are expected to be refused, so the processor generates a plan instead.
    const Case cases[] = {
        { "session and counter", "nextSeed=\"u64:abc\"", twoSceneSession, true, true },
        { "session, no counter", "", twoSceneSession, true, false },
        { "no session, counter", "nextSeed=\"u64:abc\"", "", false, true },
        { "no session, no counter", "", "", false, false },
        { "unreadable counter", "nextSeed=\"0xabc\"", twoSceneSession, true, false },
        { "invalid session", "nextSeed=\"u64:abc\"",
          "<VisualSession schemaVersion=\"2\" seed=\"u64:5\" durationBeats=\"16\">"
          "<Scene startBeat=\"0\" durationBeats=\"8\"/></VisualSession>", false, true },
        { "session longer than the longest plan", "nextSeed=\"u64:abc\"",
          "<VisualSession schemaVersion=\"2\" seed=\"u64:5\" durationBeats=\"400004\">"
          "<Scene startBeat=\"0\" durationBeats=\"400004\"/></VisualSession>", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AuralumenAudioProcessor processor;
        // Revision 1 before the restore, so the expected 2 shows each restore installs exactly one
        // plan, stored or generated.
        processor.newPlan();
        const auto seedBefore = processor.getNextSeed();

        restore (processor, blobFromText (stateText (c.rootAttributes, c.children)));

        EXPECT_FLOAT_EQ (processor.rawParameterValue ("intensity"), 0.25f);
        // Parameters are restored first; a generated plan must already show the restored style.
        EXPECT_EQ (processor.getCurrentStyleName(), "SOURCE REMIX");
        EXPECT_EQ (processor.getPlanRevision(), 2u);

        const auto plan = processor.getPlanSnapshot();

        if (c.storedPlanInstalled)
        {
            EXPECT_EQ (plan.seed, 0x77u);
            EXPECT_EQ (plan.scenes.size(), 2u);
            EXPECT_EQ (plan.mainPrompt, "kept");
            EXPECT_TRUE (plan.scenes[0].locked);
        }
        else
        {
            // Generated after the parameters were restored, from the counter as it was.
            EXPECT_EQ (plan, buildDirectorPlan (seedBefore, 128.0, processor.getVisualControls(), "SOURCE REMIX"));
        }

        // A generated plan consumes `seedBefore`, moving the counter on by `goldenGamma`; a stored
        // plan leaves it untouched. A stored, readable `nextSeed` overrides both.
        const auto counterWithoutState = c.storedPlanInstalled ? seedBefore : seedBefore + director::goldenGamma;
        EXPECT_EQ (processor.getNextSeed(), c.counterFromState ? 0xabcu : counterWithoutState);
    }
}

TEST (PluginState, EveryParameterReadsBackItsStoredValueAfterARestore)
{
    // A host sets a normalised value, saves, sets another and restores what it saved.
    const struct { const char* id; float saved, changedTo; } cases[] = {
        { "auto_director", 0.82f, 0.68f },   // both mean on: the stored 1 equals the rounded current value
        { "auto_director", 0.3f, 0.68f },
        { "auto_director", 0.68f, 0.3f },
        { "style", 0.55f, 0.56f },           // both select index 17
        { "style", 0.2f, 0.9f },
        { "intensity", 0.3337f, 0.33371f },  // both on the step 0.334
        { "intensity", 0.3337f, 0.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.saved) + " -> " + juce::String (c.changedTo));
        AuralumenAudioProcessor processor;
        auto* parameter = processor.getParameters().getParameter (c.id);

        parameter->setValueNotifyingHost (c.saved);
        const auto saved = stateOf (processor);
        // The plain value as written in the state, not the normalised one the host set.
        const auto stored = (float) treeOf (saved).getChildWithProperty ("id", c.id).getProperty ("value");

        parameter->setValueNotifyingHost (c.changedTo);
        restore (processor, saved);

        // The normalised value must be exactly the converted stored value, not the leftover
        // `changedTo`.
        EXPECT_EQ (parameter->getValue(), parameter->convertTo0to1 (stored));
        EXPECT_EQ (processor.rawParameterValue (c.id), stored);
    }
}

TEST (PluginState, TheFirstOfTwoSessionsIsInstalled)
{
    AuralumenAudioProcessor processor;
    // A second session with seed 0x88, placed after the first.
    const auto second = juce::String (twoSceneSession).replace ("u64:77", "u64:88");
    restore (processor, blobFromText (stateText ("nextSeed=\"u64:abc\"", twoSceneSession + second)));

    EXPECT_EQ (processor.getPlanSnapshot().seed, 0x77u);
    EXPECT_EQ (processor.getNextSeed(), 0xabcu);
}

TEST (PluginState, ParameterValuesThatAreNotNumbersTakeTheDefault)
{
    AuralumenAudioProcessor processor;
    // Changed away from its default, so falling back to the default can be seen.
    setParameter (processor, "chaos", 0.9f);

    // No XML declaration here; the text starts directly at the state root.
    const auto text = "<AURALUMEN_STATE nextSeed=\"u64:abc\"><PARAM id=\"chaos\" value=\"nan\"/>"
                      "<PARAM id=\"style\" value=\"NaN\"/><PARAM id=\"motion\" value=\"0.75\"/></AURALUMEN_STATE>";
    restore (processor, blobFromText (text));

    // `nan` gives the default of 0.28 rather than keeping 0.9 or storing a non-number.
    EXPECT_FLOAT_EQ (processor.rawParameterValue ("chaos"), 0.28f);
    // An unreadable style falls to index 0, which the plan reports as "AUTO".
    EXPECT_EQ (processor.rawParameterValue ("style"), 0.0f);
    EXPECT_FLOAT_EQ (processor.rawParameterValue ("motion"), 0.75f);

    const auto plan = processor.getPlanSnapshot();
    // `fields` lists pointers to members, so every control of the restored plan is checked for
    // finiteness.
    for (auto field : VisualControls::fields)
        EXPECT_TRUE (std::isfinite (plan.controls.*field));

    EXPECT_EQ (plan.style, "AUTO");
    EXPECT_TRUE (isPlanValid (plan));
}

TEST (PluginState, Base64AttributesAreDroppedBeforeTheTreeIsBuilt)
{
    AuralumenAudioProcessor processor;
    // Either size would end the program if the tree conversion decoded it.
    restore (processor, blobFromText (stateText ("nextSeed=\"u64:abc\" base64:a=\"-1.AAAA\"",
                                                 "<PARAM id=\"motion\" value=\"0.5\" base64:b=\"2000000000.AAAA\"/>"
                                                 + twoSceneSession.replace ("mainPrompt", "base64:c=\"-1.x\" mainPrompt"))));

    // The session with its base64 attribute is still installed, and the counter and parameter
    // still restore.
    EXPECT_EQ (processor.getPlanSnapshot().seed, 0x77u);
    EXPECT_EQ (processor.getNextSeed(), 0xabcu);
    EXPECT_FLOAT_EQ (processor.rawParameterValue ("motion"), 0.5f);
    // Saving afterwards writes none of the dropped attributes back.
    EXPECT_FALSE (textOf (stateOf (processor)).contains ("base64:"));
}

TEST (PluginState, ALengthBeyondTheDataIsCutToTheBytesPresent)
{
    AuralumenAudioProcessor processor;
    auto blob = blobFromText (stateText ("nextSeed=\"u64:abc\"", twoSceneSession));
    // Byte 7 is the top byte of the little-endian length, so the announced length becomes at least
    // 0x7f000000.
    static_cast<std::uint8_t*> (blob.getData())[7] = 0x7f;   // 2 GB announced

    restore (processor, blob);
    EXPECT_EQ (processor.getPlanSnapshot().seed, 0x77u);
}

//==============================================================================
TEST (PluginState, UnreadableStatesChangeNothing)
{
    const auto valid = stateText ("nextSeed=\"u64:abc\"", twoSceneSession);
    auto withLength = [] (const juce::String& text, std::uint32_t length)
    {
        auto blob = blobFromText (text);
        auto* b = static_cast<std::uint8_t*> (blob.getData());
        b[4] = (std::uint8_t) length; b[5] = (std::uint8_t) (length >> 8);
        b[6] = (std::uint8_t) (length >> 16); b[7] = (std::uint8_t) (length >> 24);
        return blob;
    };

    auto nested = [] (int depth)
    {
        // `depth` nested `<a>` elements inside an otherwise empty state root.
        return "<AURALUMEN_STATE>" + juce::String::repeatedString ("<a>", depth)
             + juce::String::repeatedString ("</a>", depth) + "</AURALUMEN_STATE>";
    };

    auto wrongMagic = blobFromText (valid);
    // Only the fourth magic character differs.
    static_cast<char*> (wrongMagic.getData())[3] = '?';

    auto invalidUtf8 = blobFromText (valid);
    // Offset 60 lies inside the XML text, past the 8-byte header.
    static_cast<std::uint8_t*> (invalidUtf8.getData())[60] = 0xff;

    // Ends inside a four-byte sequence, with no zero byte after it.
    juce::MemoryOutputStream cut;
    cut.write ("VC2!", 4);
    cut.writeInt (20);
    // The 18-character empty root followed by the first two bytes of a four-byte sequence, 20
    // bytes in all, matching the length field.
    cut.write ("<AURALUMEN_STATE/>\xf0\x9f", 20);
    const auto cutInSequence = cut.getMemoryBlock();

    struct Case { const char* what; juce::MemoryBlock blob; };
    // Each blob has to leave the processor exactly as it was; this includes both nesting depths,
    // repeated attributes and entity tricks, even where a lenient reader could take something from
    // them.
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes", blobFromBytes ({ 'V', 'C', '2', '!', 4, 0, 0, 0 }) },
        { "8 bytes of a real header", juce::MemoryBlock (blobFromText (valid).getData(), 8) },
        { "wrong magic", wrongMagic },
        { "length 0", withLength (valid, 0) },
        { "negative length", withLength (valid, 0x80000000u) },
        { "length -1", withLength (valid, 0xffffffffu) },
        { "not XML", blobFromText ("this is not xml") },
        { "unclosed root", blobFromText (valid.upToLastOccurrenceOf ("</", false, false)) },
        { "another root", blobFromText (valid.replace ("AURALUMEN_STATE", "OTHER_STATE")) },
        { "root type differs in case", blobFromText (valid.replace ("AURALUMEN_STATE", "auralumen_state")) },
        { "session file as state", blobFromText (twoSceneSession) },
        { "invalid UTF-8", invalidUtf8 },
        { "cut inside a UTF-8 sequence", cutInSequence },
        { "nested 100000 deep", blobFromText (nested (100000)) },
        { "nested 64 deep", blobFromText (nested (64)) },
        { "self-referencing entity",
          blobFromText ("<!DOCTYPE AURALUMEN_STATE [<!ENTITY a \"&a;&a;\">]><AURALUMEN_STATE nextSeed=\"&a;\"/>") },
        { "entity expansion",
          blobFromText ("<!DOCTYPE AURALUMEN_STATE [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                        "<AURALUMEN_STATE nextSeed=\"&d;&d;&d;&d;&d;&d;&d;&d;\"/>") },
        { "processing instruction inside the root",
          blobFromText ("<AURALUMEN_STATE><?pi x?>text<PARAM id=\"motion\" value=\"0.1\"/></AURALUMEN_STATE>") },
        // Each would restore nextSeed and a new plan if its bytes were taken as text.
        { "overlong UTF-8", blobFromRawText ("<AURALUMEN_STATE nextSeed=\"u64:5\" a=\"\xc1\xb8\"/>") },
        { "UTF-16 surrogate in UTF-8", blobFromRawText ("<AURALUMEN_STATE nextSeed=\"u64:5\" a=\"\xed\xa0\x80\"/>") },
        { "above U+10FFFF", blobFromRawText ("<AURALUMEN_STATE nextSeed=\"u64:5\" a=\"\xf4\x90\x80\x80\"/>") },
        { "stray continuation byte", blobFromRawText ("<AURALUMEN_STATE nextSeed=\"u64:5\" a=\"\x80\"/>") },
        { "repeated attribute",
          blobFromText ("<AURALUMEN_STATE><PARAM id=\"chaos\" value=\"0.5\" value=\"nan\"/></AURALUMEN_STATE>") },
        { "unmatched close tag", blobFromText ("<AURALUMEN_STATE><PARAM></PARAMX></AURALUMEN_STATE>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AuralumenAudioProcessor processor;
        makeDistinctive (processor);
        const Observed before (processor);
        // Comparing the saved bytes too catches a change that `Observed` does not cover.
        const auto savedBefore = stateOf (processor);

        // Called directly because some blobs are empty and `restore` adds nothing here.
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        EXPECT_TRUE (Observed (processor) == before);
        EXPECT_EQ (stateOf (processor), savedBefore);
    }

    AuralumenAudioProcessor processor;
    const Observed before (processor);
    // A null pointer with a positive size and a negative size with real data are both expected to
    // be ignored.
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (valid.toRawUTF8(), -5);
    EXPECT_TRUE (Observed (processor) == before);
}

TEST (PluginState, EveryTruncationOfARealStateChangesNothingUntilTheXmlIsComplete)
{
    AuralumenAudioProcessor source;
    makeDistinctive (source);
    const auto blob = stateOf (source);
    // The complete XML without its zero byte, which the test expects to be restorable on its own.
    const auto complete = blob.getSize() - 1;   // everything but the zero byte

    AuralumenAudioProcessor target;
    target.newPlan();
    const Observed before (target);

    // Every size from 0 up to one byte short of the complete XML, each expected to be refused.
    for (size_t size = 0; size < complete; ++size)
    {
        target.setStateInformation (blob.getData(), (int) size);

        if (! (Observed (target) == before))
        {
            ADD_FAILURE() << "a state cut to " << size << " of " << blob.getSize() << " bytes was restored";
            // Stops at the first prefix that was restored, so one failure is reported instead of
            // thousands.
            return;
        }
    }

    // The full text without the zero byte must restore the source's plan and counter.
    target.setStateInformation (blob.getData(), (int) complete);
    EXPECT_EQ (target.getPlanSnapshot(), source.getPlanSnapshot());
    EXPECT_EQ (target.getNextSeed(), source.getNextSeed());
}

TEST (PluginState, RandomAndMutatedBlobsNeverBreakTheProcessor)
{
    AuralumenAudioProcessor source;
    makeDistinctive (source);
    const auto real = stateOf (source);

    AuralumenAudioProcessor target;
    // A fixed seed makes all 3000 rounds the same on every run.
    juce::Random random (0x5eed);
    int restored = 0;

    // After every restore, accepted or not, the plan must stay valid, within the longest plan
    // length, and with every control in 0..1.
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock blob;

        if (round % 3 == 0)
        {
            // Random bytes, half of them behind a plausible header.
            blob.setSize ((size_t) random.nextInt (600));
            random.fillBitsRandomly (blob.getData(), blob.getSize());

            // Only rounds divisible by 6 get the magic; with byte 7 zero the random length is
            // below 2^24.
            if (round % 2 == 0 && blob.getSize() > 8)
            {
                std::memcpy (blob.getData(), "VC2!", 4);
                static_cast<std::uint8_t*> (blob.getData())[7] = 0;
            }
        }
        else
        {
            // A real state with a few bytes changed, removed or duplicated.
            blob = real;
            auto* b = static_cast<std::uint8_t*> (blob.getData());

            // One to four edits per round, each at a random position in the real state.
            for (int edits = 1 + random.nextInt (4); --edits >= 0;)
            {
                const auto at = (size_t) random.nextInt ((int) blob.getSize());

                switch (random.nextInt (3))
                {
                    // A random byte, an XML punctuation character, or a copy of another byte of
                    // the blob.
                    case 0:  b[at] = (std::uint8_t) random.nextInt (256); break;
                    case 1:  b[at] = (std::uint8_t) "<>/\"=&!?"[random.nextInt (8)]; break;
                    default: b[at] = b[(size_t) random.nextInt ((int) blob.getSize())]; break;
                }
            }
        }

        // A change of revision counts the blob as restored.
        const auto revision = target.getPlanRevision();
        target.setStateInformation (blob.getData(), (int) blob.getSize());
        restored += target.getPlanRevision() != revision ? 1 : 0;

        const auto plan = target.getPlanSnapshot();
        ASSERT_TRUE (isPlanValid (plan)) << "round " << round;
        ASSERT_LE (plan.durationBeats, maxPlanBeats);

        for (auto field : VisualControls::fields)
            ASSERT_TRUE (plan.controls.*field >= 0.0f && plan.controls.*field <= 1.0f) << "round " << round;
    }

    // Makes sure the fuzzing reaches the restore path often instead of only ever being refused.
    EXPECT_GT (restored, 100) << "the mutations should leave many states readable";
}

//==============================================================================
TEST (PluginStateReader, ReadsOnlyTheExpectedType)
{
    // A state root with one attribute and one child, wrapped in the standard header and
    // terminator.
    const auto blob = blobFromText ("<AURALUMEN_STATE a=\"1\"><X/></AURALUMEN_STATE>");
    const auto tree = readStateTree (blob.getData(), (int) blob.getSize(), "AURALUMEN_STATE");
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getProperty ("a").toString(), "1");
    EXPECT_EQ (tree.getNumChildren(), 1);

    // A root of a different type than requested gives an invalid tree.
    EXPECT_FALSE (readStateTree (blob.getData(), (int) blob.getSize(), "OTHER").isValid());
    // Null data with zero size also gives an invalid tree.
    EXPECT_FALSE (readStateTree (nullptr, 0, "AURALUMEN_STATE").isValid());
}
