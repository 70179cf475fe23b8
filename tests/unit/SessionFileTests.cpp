/*
 * Tests the session reader and writer: identifier formatting and parsing, a write-then-read round
 * trip, the exact refusal message for each kind of bad file or text, clamping of out-of-range
 * attributes, the size, nesting and child-count limits, text encodings, and saving through a
 * temporary file that then replaces the destination in one step. Text cases go to readSessionData
 * through readText and refusalOf, which turns a result into "accepted" or its error so a table of
 * cases can compare plain strings. File cases use SessionFileFixture, which gives each test a
 * fresh temporary folder and deletes it afterwards, so filesInFolder can show whether a stray
 * temporary file was left behind.
 */
#include "engine/Director.h"
#include "TestTempFolder.h"
#include "engine/SessionFile.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace auralumen;

namespace
{
    // Expected refusal messages, compared verbatim with the error text the reader leaves, so a
    // change to any message has to be made here too.
    const char* const notFound     = "The selected session file does not exist.";
    const char* const tooLarge     = "The selected session file is too large.";
    const char* const notXml       = "The selected session file is not valid XML.";
    const char* const notSupported = "The selected file is not a supported Auralumen session.";
    // The beat count in this message agrees with the "longest length" case below, which accepts
    // exactly 400000 beats.
    const char* const tooLong      = "The selected session is longer than the 400000 beats that Auralumen supports.";

    // A small valid session: two 8-beat scenes over 16 beats.
    juce::String sessionXml (const juce::String& rootAttributes = "schemaVersion=\"2\" seed=\"u64:5\" durationBeats=\"16\"",
                             const juce::String& children = "<Scene startBeat=\"0\" durationBeats=\"8\"/>"
                                                            "<Scene startBeat=\"8\" durationBeats=\"8\"/>")
    {
        // Builds the document with an XML declaration and CR LF line ends; the defaults give a
        // schema 2 root whose two scenes exactly cover its 16 beats, so a case changes only the
        // attributes or children that make it invalid.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VisualSession " + rootAttributes + ">" + children + "</VisualSession>\r\n";
    }

    std::optional<VisualSession> readText (const juce::String& text, juce::String& error)
    {
        // Passes the UTF-8 byte count, not the character count, so text with multi-byte characters
        // is read whole.
        return readSessionData (text.toRawUTF8(), text.getNumBytesAsUTF8(), error);
    }

    juce::String refusalOf (const juce::String& text)
    {
        juce::String error;
        const auto session = readText (text, error);
        // Collapses the outcome to one string, "accepted" for a session and otherwise the error
        // message, so one comparison covers both outcomes.
        return session.has_value() ? juce::String ("accepted") : error;
    }

    juce::String repeated (const char* piece, int times)
    {
        // Appends piece the given number of times; zero or a negative count gives an empty string.
        juce::MemoryOutputStream out;
        for (int i = 0; i < times; ++i)
            out << piece;
        return out.toString();
    }

    class SessionFileFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Each test gets a folder of its own, so tests that list its files see only what they
            // created.
            folder = auralumen::test::makeUniqueTempFolder ("AuralumenSessionFileTests");
            ASSERT_TRUE (folder.isDirectory());
        }

        // Removes the folder with everything the test left in it, including the blocker folders
        // made to force save failures.
        void TearDown() override { folder.deleteRecursively(); }

        juce::File writeBytes (const juce::String& name, const void* data, size_t size)
        {
            auto f = folder.getChildFile (name);
            // A failed write is recorded as a test failure but the file is still returned, so the
            // caller's own checks still run and report the consequence.
            EXPECT_TRUE (f.replaceWithData (data, size));
            return f;
        }

        juce::File writeText (const juce::String& name, const juce::String& text)
        {
            return writeBytes (name, text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        juce::StringArray filesInFolder() const
        {
            juce::StringArray names;
            // A non-recursive listing of files and folders together, so a leftover temporary file
            // or a blocker directory also shows up.
            for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                names.add (f.getFileName());
            // Sorted case-sensitively so the comparison with an expected array does not depend on
            // the order in which the file system lists entries.
            names.sort (false);
            return names;
        }

        // A session that exercises the writer's escaping and number formatting: a float with more
        // digits than a float holds, a 64-bit seed with its high bits set, prompts holding quotes,
        // angle brackets, an ampersand, a tab, CR LF, a bare line feed and multi-byte UTF-8, plus
        // a locked scene and an out-of-range palette.
        static VisualSession richSession()
        {
            VisualControls controls;
            controls.intensity = 0.123456789f;
            controls.vocalReact = 1.0f;
            // Scenes 1 and 2 are indexed below, so the plan for these inputs must have at least
            // three scenes.
            auto session = buildDirectorPlan (0x123456789ABCDEF0ull, 96.5, controls, "DUB / REGGAE");
            session.mainPrompt = juce::String::fromUTF8 ("Neon \"city\" <night> & rain\nline two\ttab \xc3\xa9 \xf0\x9f\x8c\x83");
            session.negativePrompt = "no 'faces'\r\nplease";
            session.scenes[1].locked = true;
            session.scenes[2].palette = 40;   // readers keep palettes above 11
            return session;
        }

        juce::File folder;
    };
}

// Identifiers are written as the prefix u64: and lower-case hexadecimal without leading zeros; 255
// gives u64:ff and zero gives u64:0.
TEST (SessionIdentifiers, FormatU64)
{
    EXPECT_EQ (formatU64 (0), "u64:0");
    EXPECT_EQ (formatU64 (255), "u64:ff");
    EXPECT_EQ (formatU64 (0x910A2DEC89025CC1ull), "u64:910a2dec89025cc1");
    EXPECT_EQ (formatU64 (~0ull), "u64:ffffffffffffffff");
}

TEST (SessionIdentifiers, ParseU64)
{
    // Accepted: u64: with hex digits of either case and any number of leading zeros as long as the
    // value fits 64 bits, a plain decimal up to 18446744073709551615, or a numeric var. Everything
    // else parses as 0: an empty prefix, 0x, a sign, white space on either side, an upper-case
    // prefix, one hex digit too many, a decimal one past the maximum, and trailing letters.
    const struct { juce::var input; std::uint64_t expected; } cases[] = {
        { "u64:ff", 255 }, { "u64:FF", 255 }, { "255", 255 }, { "u64:0", 0 },
        { "u64:ffffffffffffffff", ~0ull }, { "18446744073709551615", ~0ull },
        { "u64:00000000000000000001", 1 },
        { "u64:", 0 }, { "0xff", 0 }, { " 255", 0 }, { "-1", 0 }, { "+1", 0 }, { "U64:ff", 0 },
        { "u64:1ffffffffffffffff", 0 }, { "18446744073709551616", 0 }, { "u64:-1", 0 }, { "u64:ff ", 0 },
        { "", 0 }, { "12a", 0 }, { 42, 42 },
    };

    // The input is streamed with each failure so the failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ (parseU64 (c.input), c.expected) << c.input.toString();
}

TEST_F (SessionFileFixture, WrittenSessionReadsBackEqual)
{
    const auto session = richSession();
    const auto file = folder.getChildFile ("Night Drive.auralumen");

    // The listing right after the save shows that the temporary file the writer uses did not stay
    // beside the destination.
    ASSERT_TRUE (writeSessionFile (session, file).wasOk());
    EXPECT_EQ (filesInFolder(), juce::StringArray ("Night Drive.auralumen")) << "no temporary file is left";

    // Preset to a sentinel: a successful read must leave the error string as it was rather than
    // clear it.
    juce::String error = "untouched";
    const auto back = readSessionFile (file, error);
    ASSERT_TRUE (back.has_value()) << error;
    // Full equality, so every field, including the long float and the prompts' special characters,
    // must survive the text round trip unchanged.
    EXPECT_EQ (*back, session);
    EXPECT_EQ (error, "untouched");

    // The framework's default text format: UTF-8 header, CR LF line ends, attributes in order.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();
    // The declaration is followed by a blank line, so two CR LF pairs come before the root
    // element.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VisualSession "));
    // Removing every CR LF pair and finding no line feed left proves there is no bare LF anywhere,
    // so the bare line feed in the main prompt must be written escaped.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    juce::StringArray names;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        names.add (xml->getAttributeName (i));
    // Attribute order is checked as part of the format; adding or moving an attribute in the
    // writer means updating this list.
    EXPECT_EQ (names.joinIntoString (","),
               "schemaVersion,sessionId,seed,durationBeats,style,mainPrompt,negativePrompt,intensity,motion,chaos,"
               "colour,effects,cutRate,reactivity,kickReact,snareReact,hatReact,bassReact,vocalReact");

    const auto* scene = xml->getChildByName ("Scene");
    ASSERT_NE (scene, nullptr);
    names.clear();
    for (int i = 0; i < scene->getNumAttributes(); ++i)
        names.add (scene->getAttributeName (i));
    // Only the first Scene element is inspected; the seed check shows the 64-bit seed is written
    // in the formatU64 form.
    EXPECT_EQ (names.joinIntoString (","), "identity,startBeat,durationBeats,scene,transition,palette,energy,locked");
    EXPECT_EQ (xml->getStringAttribute ("seed"), "u64:123456789abcdef0");
}

TEST_F (SessionFileFixture, TheLongestPlanCanBeSavedAndReopened)
{
    // Four beats per scene over the longest plan: the most scenes the director ever makes.
    VisualControls controls;
    controls.cutRate = 1.0f;
    controls.chaos = 1.0f;
    // Full cut rate and chaos give the shortest scenes, so the longest plan is the largest session
    // the director can hand the writer.
    const auto session = buildDirectorPlan (42, maxPlanBeats, controls, "AUTO");
    // The scene count lands exactly on the reader's child-element limit, so that limit cannot be
    // lowered without breaking reopening of this plan.
    ASSERT_EQ ((int) session.scenes.size(), maxSessionChildElements);

    const auto file = folder.getChildFile ("long.auralumen");
    ASSERT_TRUE (writeSessionFile (session, file).wasOk());
    // The bound is inclusive, matching the reader, which accepts a file of exactly
    // maxSessionFileBytes.
    EXPECT_LE (file.getSize(), maxSessionFileBytes);

    juce::String error;
    const auto back = readSessionFile (file, error);
    ASSERT_TRUE (back.has_value()) << error;
    EXPECT_EQ (*back, session);
}

TEST_F (SessionFileFixture, FileRefusals)
{
    juce::String error;
    // A missing path, a directory and a default-constructed File all give the same not-found
    // message.
    EXPECT_FALSE (readSessionFile (folder.getChildFile ("missing.auralumen"), error).has_value());
    EXPECT_EQ (error, notFound);

    // Cleared between cases so each message is known to come from the read just made.
    error.clear();
    EXPECT_FALSE (readSessionFile (folder, error).has_value());
    EXPECT_EQ (error, notFound);

    error.clear();
    EXPECT_FALSE (readSessionFile (juce::File(), error).has_value());
    EXPECT_EQ (error, notFound);

    error.clear();
    const auto empty = folder.getChildFile ("empty.auralumen");
    ASSERT_TRUE (empty.create().wasOk());
    EXPECT_FALSE (readSessionFile (empty, error).has_value());
    // An existing zero-byte file gets past the existence check and fails as XML, not as not-found.
    EXPECT_EQ (error, notXml);
}

TEST (SessionReader, Refusals)
{
    // Malformed XML is notXml. A wrong root name, a schema other than 1 or 2, a missing seed or
    // length, scenes that leave beats uncovered, a document type declaration or an entity, and a
    // processing instruction followed by text inside the root are notSupported. Comments, CDATA,
    // text, a leading processing instruction and junk after the root are tolerated. A length above
    // 400000 beats is tooLong, and exactly 400000 is accepted. Schema 1 also accepts a decimal
    // seed.
    const struct { const char* what; juce::String text; juce::String expected; } cases[] = {
        { "valid",                  sessionXml(), "accepted" },
        { "schema 1",               sessionXml ("schemaVersion=\"1\" seed=\"5\" durationBeats=\"16\""), "accepted" },
        { "not XML",                "this is not xml", notXml },
        { "unclosed root",          "<VisualSession seed=\"5\" durationBeats=\"16\">", notXml },
        { "mismatched close tag",   "<VisualSession seed=\"5\" durationBeats=\"16\"></Other>", notXml },
        { "reference cut short",    "<VisualSession mainPrompt=\"&#x", notXml },
        { "another root",           "<OtherSession seed=\"5\" durationBeats=\"16\"/>", notSupported },
        { "schema 3",               sessionXml ("schemaVersion=\"3\" seed=\"5\" durationBeats=\"16\""), notSupported },
        { "schema 0",               sessionXml ("schemaVersion=\"0\" seed=\"5\" durationBeats=\"16\""), notSupported },
        { "schema -1",              sessionXml ("schemaVersion=\"-1\" seed=\"5\" durationBeats=\"16\""), notSupported },
        { "no schema",              sessionXml ("seed=\"5\" durationBeats=\"16\""), notSupported },
        { "no seed",                sessionXml ("schemaVersion=\"2\" durationBeats=\"16\""), notSupported },
        { "no length",              sessionXml ("schemaVersion=\"2\" seed=\"5\""), notSupported },
        { "scenes short of length", sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"17\""), notSupported },
        { "document type",          "<!DOCTYPE VisualSession>" + sessionXml().fromFirstOccurrenceOf ("\r\n", false, false), notSupported },
        { "self-referencing entity",
          "<!DOCTYPE VisualSession [<!ENTITY e \"&xe;\">]><VisualSession schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\""
          " mainPrompt=\"&e;\"><Scene startBeat=\"0\" durationBeats=\"16\"/></VisualSession>", notSupported },
        { "processing instruction then text in an element",
          sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\"",
                      "<Scene startBeat=\"0\" durationBeats=\"16\"/><?pi?>text"), notSupported },
        { "comments, CDATA, text and a leading processing instruction",
          "<?pi?><!-- c --><VisualSession schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\"><!-- c --><![CDATA[<x>]]>a &amp; b"
          "<Scene startBeat=\"0\" durationBeats=\"16\"/></VisualSession> trailing <junk", "accepted" },
        { "length 1e12",            sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"1e12\"",
                                                "<Scene startBeat=\"0\" durationBeats=\"1e12\"/>"), tooLong },
        { "length 1e300",           sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"1e300\"",
                                                "<Scene startBeat=\"0\" durationBeats=\"1e300\"/>"), tooLong },
        { "longest length",         sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"400000\"",
                                                "<Scene startBeat=\"0\" durationBeats=\"400000\"/>"), "accepted" },
    };

    // The what label names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ (refusalOf (c.text), c.expected) << c.what;
}

TEST (SessionReader, NestingIsCheckedBeforeParsing)
{
    // Elements nested this deep would overflow the stack of the recursive XML parser.
    const auto deep = sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\"",
                                  repeated ("<a>", 300000) + repeated ("</a>", 300000));
    // The refusal is notSupported, not notXml, even though this nesting is well formed.
    EXPECT_EQ (refusalOf (deep), notSupported);

    // Ignored children may nest down to the limit (the root is level 1).
    const auto atLimit = [] (int levels)
    {
        // The root is level 1 and Scene sits beside the chain, so levels - 2 wrapping a elements
        // plus the innermost b reach exactly levels deep; for example levels 4 gives root, a, a,
        // b.
        return sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\"",
                           "<Scene startBeat=\"0\" durationBeats=\"16\"/>"
                               + repeated ("<a>", levels - 2) + "<b/>" + repeated ("</a>", levels - 2));
    };

    // The limit is inclusive: maxSessionXmlDepth levels are accepted and one more is refused.
    EXPECT_EQ (refusalOf (atLimit (maxSessionXmlDepth)), "accepted");
    EXPECT_EQ (refusalOf (atLimit (maxSessionXmlDepth + 1)), notSupported);
}

TEST (SessionReader, AttributeRules)
{
    // Puts the attributes on the only Scene, which covers all 16 beats, and returns that scene; a
    // refused read fails the test and returns a default Scene so the later expectations still run.
    const auto readScene = [] (const juce::String& attributes)
    {
        juce::String error;
        auto session = readText (sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\"",
                                             "<Scene startBeat=\"0\" durationBeats=\"16\" " + attributes + "/>"), error);
        EXPECT_TRUE (session.has_value()) << error;
        return session.has_value() ? session->scenes.at (0) : Scene();
    };

    // Out-of-range integers are clamped, not refused: scene to 0..5 (9 gives 5, -2 gives 0),
    // transition to at most 3, and palette only from below, so 40 stays 40.
    EXPECT_EQ (readScene ("scene=\"9\"").scene, 5);
    EXPECT_EQ (readScene ("scene=\"-2\"").scene, 0);
    EXPECT_EQ (readScene ("transition=\"7\"").transition, 3);
    EXPECT_EQ (readScene ("palette=\"-4\"").palette, 0);
    EXPECT_EQ (readScene ("palette=\"40\"").palette, 40);
    // Energy may exceed 1, but a non-finite value, or one too large for a float such as 1e300,
    // falls back to 0.5.
    EXPECT_FLOAT_EQ (readScene ("energy=\"1.7\"").energy, 1.7f);
    EXPECT_EQ (readScene ("energy=\"nan\"").energy, 0.5f);
    EXPECT_EQ (readScene ("energy=\"1e300\"").energy, 0.5f);
    EXPECT_TRUE (readScene ("locked=\"1\"").locked);
    EXPECT_FALSE (readScene ("locked=\"0\"").locked);
    // An attribute a Scene does not use, such as colour, is ignored without error.
    EXPECT_EQ (readScene ("identity=\"u64:abc\" colour=\"ignored\"").identity, 0xABCu);

    // With no optional attributes a scene gets identity 0 and energy 0.5 and is unlocked.
    const auto defaults = readScene ("");
    EXPECT_EQ (defaults.identity, 0u);
    EXPECT_EQ (defaults.energy, 0.5f);
    EXPECT_FALSE (defaults.locked);

    juce::String error;
    // Root controls clamp to 0..1 (chaos 1.5 gives 1, motion -3 gives 0), infinity falls back to
    // the default 0.5, an absent control takes its default (0.62 for intensity), and an absent
    // style reads as AUTO. Unknown attributes, child elements and text inside a Scene, and
    // non-Scene children of the root are skipped, so exactly two scenes are read.
    const auto session = readText (sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\" chaos=\"1.5\" motion=\"-3\""
                                               " colour=\"inf\" effects=\"0.25\" unknown=\"x\"",
                                               "<Scene startBeat=\"0\" durationBeats=\"8\"><Child/>text</Scene>"
                                               "<Other/><Scene startBeat=\"8\" durationBeats=\"8\"/>"), error);
    ASSERT_TRUE (session.has_value()) << error;
    EXPECT_EQ (session->controls.chaos, 1.0f);
    EXPECT_EQ (session->controls.motion, 0.0f);
    EXPECT_EQ (session->controls.colour, 0.5f) << "a value that is not finite reads as the default";
    EXPECT_EQ (session->controls.effects, 0.25f);
    EXPECT_EQ (session->controls.intensity, 0.62f);
    EXPECT_EQ (session->style, "AUTO");
    EXPECT_EQ (session->scenes.size(), 2u);
}

TEST (SessionReader, Base64AttributesAreIgnoredLikeAnyUnknownAttribute)
{
    // The framework's tree conversion would decode these, sizing the block from the number before
    // the dot: -1 asks for 2^64 bytes and the failed allocation ends the program.
    juce::String error;
    // base64: attributes are ignored wherever they appear, on the root, on a Scene or deeper, so
    // the seed stays the plain value 5 and energy keeps its default.
    const auto session = readText (sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\" base64:seed=\"-1.AAAA\""
                                               " base64:x=\"2000000000.A\"",
                                               "<Scene startBeat=\"0\" durationBeats=\"16\" base64:energy=\"-1.A\">"
                                               "<deeper base64:y=\"-1.A\"/></Scene>"), error);
    ASSERT_TRUE (session.has_value()) << error;
    EXPECT_EQ (session->seed, 5u);
    EXPECT_EQ (session->scenes.at (0).energy, 0.5f);

    // A session needs its own seed attribute; a binary stand-in does not count.
    EXPECT_EQ (refusalOf (sessionXml ("schemaVersion=\"2\" base64:seed=\"8.BQAAAAAAAAA\" durationBeats=\"16\"")), notSupported);
}

TEST (SessionReader, ChildElementLimitCountsEveryElement)
{
    const auto withChildren = [] (int others)
    {
        // One Scene plus the given number of empty elements; the limit counts the Scene and every
        // other child alike.
        return sessionXml ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\"",
                           "<Scene startBeat=\"0\" durationBeats=\"16\"/>" + repeated ("<x/>", others));
    };

    // A total of maxSessionChildElements elements is accepted and one more is refused, so the
    // bound is inclusive and covers every child, not only scenes.
    EXPECT_EQ (refusalOf (withChildren (maxSessionChildElements - 1)), "accepted");
    EXPECT_EQ (refusalOf (withChildren (maxSessionChildElements)), notSupported);
}

TEST (SessionReader, TextEncodings)
{
    // UTF-16 with a byte-order mark, as some editors save XML.
    const auto text = sessionXml (juce::String::fromUTF8 ("schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\" mainPrompt=\"caf\xc3\xa9\""));
    // Writes the byte-order mark and then each character as a little-endian 16-bit value, matching
    // the ff fe order of the mark.
    juce::MemoryOutputStream utf16;
    utf16.writeByte ((char) 0xff);
    utf16.writeByte ((char) 0xfe);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        utf16.writeShort ((short) p.getAndAdvance());

    juce::String error;
    // The reader detects the mark and decodes UTF-16, giving the same prompt as the UTF-8 source.
    auto session = readSessionData (utf16.getData(), utf16.getDataSize(), error);
    ASSERT_TRUE (session.has_value()) << error;
    EXPECT_EQ (session->mainPrompt, juce::String::fromUTF8 ("caf\xc3\xa9"));

    // A UTF-8 byte-order mark, then nothing.
    EXPECT_FALSE (readSessionData ("\xef\xbb\xbf", 3, error).has_value());
    // A byte-order mark alone counts as empty text and fails as XML.
    EXPECT_EQ (error, notXml);

    // Bytes that are not UTF-8 are read as Windows-1252 text.
    const juce::String latin = "<VisualSession schemaVersion=\"2\" seed=\"5\" durationBeats=\"16\" mainPrompt=\"caf";
    juce::MemoryOutputStream bytes;
    bytes << latin;
    // A lone byte above 0x7f here is not valid UTF-8, so the reader falls back to Windows-1252,
    // where this byte is the same character that the UTF-8 pair below encodes.
    bytes.writeByte ((char) 0xe9);
    bytes << "\"><Scene startBeat=\"0\" durationBeats=\"16\"/></VisualSession>";
    session = readSessionData (bytes.getData(), bytes.getDataSize(), error);
    ASSERT_TRUE (session.has_value()) << error;
    EXPECT_EQ (session->mainPrompt, juce::String::fromUTF8 ("caf\xc3\xa9"));
}

TEST_F (SessionFileFixture, SizeLimitIsExactly32MiB)
{
    // A valid session padded with trailing white space to the byte.
    auto text = sessionXml();
    // Padding brings the file to exactly maxSessionFileBytes; white space after the root leaves
    // the XML valid.
    const auto padding = (size_t) maxSessionFileBytes - text.getNumBytesAsUTF8();
    juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // Passing false keeps the copied text and leaves the new bytes uninitialised; memset then
    // fills them with spaces.
    bytes.setSize ((size_t) maxSessionFileBytes, false);
    std::memset (static_cast<char*> (bytes.getData()) + text.getNumBytesAsUTF8(), ' ', padding);

    const auto exact = writeBytes ("exact.auralumen", bytes.getData(), bytes.getSize());
    ASSERT_EQ (exact.getSize(), maxSessionFileBytes);

    juce::String error;
    EXPECT_TRUE (readSessionFile (exact, error).has_value()) << error;

    // One byte past the limit is refused with tooLarge instead of being parsed.
    bytes.append (" ", 1);
    const auto over = writeBytes ("over.auralumen", bytes.getData(), bytes.getSize());
    EXPECT_FALSE (readSessionFile (over, error).has_value());
    EXPECT_EQ (error, tooLarge);
}

TEST_F (SessionFileFixture, WriterRefusals)
{
    auto invalid = richSession();
    // A zero seed makes the session invalid, and the writer refuses before creating any file, even
    // its temporary one.
    invalid.seed = 0;
    const auto target = folder.getChildFile ("s.auralumen");

    auto result = writeSessionFile (invalid, target);
    EXPECT_EQ (result.getErrorMessage(), "The visual session is invalid.");
    EXPECT_TRUE (filesInFolder().isEmpty()) << "nothing is created for an invalid session";

    // A default File has no path, so the location check fails.
    result = writeSessionFile (richSession(), juce::File());
    EXPECT_EQ (result.getErrorMessage(), "The selected session location is not writable.");
}

TEST_F (SessionFileFixture, SavingOverAnExistingFileReplacesItAndLeavesNoTemporaryFile)
{
    const auto file = writeText ("s.auralumen", "old contents");
    // Saving over an existing file succeeds, and afterwards the folder holds only the destination.
    ASSERT_TRUE (writeSessionFile (richSession(), file).wasOk());

    EXPECT_EQ (filesInFolder(), juce::StringArray ("s.auralumen"));
    juce::String error;
    EXPECT_TRUE (readSessionFile (file, error).has_value()) << error;
}

TEST_F (SessionFileFixture, FailedSavesKeepTheExistingFile)
{
    // The temporary file's name is taken by a folder, so it cannot be written.
    const auto file = writeText ("s.auralumen", "old contents");
    // The writer's temporary file is the destination name plus .tmp; a non-empty folder with that
    // name makes writing it fail.
    const auto blocker = folder.getChildFile ("s.auralumen.tmp");
    ASSERT_TRUE (blocker.getChildFile ("inside").create().wasOk());

    auto result = writeSessionFile (richSession(), file);
    EXPECT_EQ (result.getErrorMessage(), "Could not write the temporary session file.");
    // Both the existing file and the blocking folder are left as they were.
    EXPECT_EQ (file.loadFileAsString(), "old contents");
    EXPECT_TRUE (blocker.getChildFile ("inside").existsAsFile());

    // The destination is a folder: the temporary file cannot take its place and is removed.
    const auto folderTarget = folder.getChildFile ("taken.auralumen");
    ASSERT_TRUE (folderTarget.getChildFile ("keep").create().wasOk());

    // Here the temporary file is written but the replacement fails; the writer deletes it and
    // leaves the folder's contents alone.
    result = writeSessionFile (richSession(), folderTarget);
    EXPECT_EQ (result.getErrorMessage(), "Could not replace the destination session file.");
    EXPECT_TRUE (folderTarget.getChildFile ("keep").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("taken.auralumen.tmp").exists());
}

TEST_F (SessionFileFixture, ReplacementIsAllOrNothing)
{
    const auto target = writeText ("target", "old");
    const auto source = writeText ("source", "new");
    // On success the source is moved onto the target, so the source no longer exists.
    ASSERT_TRUE (replaceFileAtomically (source, target));
    EXPECT_EQ (target.loadFileAsString(), "new");
    EXPECT_FALSE (source.exists());

    // A replacement that cannot happen leaves the target as it was. (Deleting the target first
    // and then moving, the framework's moveFileTo, would have lost it here.)
    const auto folderSource = folder.getChildFile ("folder");
    ASSERT_TRUE (folderSource.getChildFile ("x").create().wasOk());
    // A directory source and a missing source both fail and leave the target's contents unchanged.
    EXPECT_FALSE (replaceFileAtomically (folderSource, target));
    EXPECT_EQ (target.loadFileAsString(), "new");

    EXPECT_FALSE (replaceFileAtomically (folder.getChildFile ("missing"), target));
    EXPECT_EQ (target.loadFileAsString(), "new");
}
