#include "HostFrameworkDisplay.h"
#include "HostedPlugin.h"
#include "PluginWindows.h"
#include "../unit/HostXErrorHandler.h"
#include "../unit/MessageLoop.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace auralumen::vst3host;
using auralumen::testing::HostXErrorHandler;

namespace
{
    // The host's state of a VST3 plug-in is its own XML wrapping the component's stream in base64;
    // the component's stream starts with the plug-in's own state block ("VC2!", length, XML, zero byte),
    // which the JUCE wrapper follows with private data of its own.
    juce::MemoryBlock componentStreamOf (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock stream;

        if (auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* component = head->getChildByName ("IComponent"))
                stream.fromBase64Encoding (component->getAllSubText());

        return stream;
    }

    juce::MemoryBlock pluginBlobOf (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);
        const auto stream = componentStreamOf (hostState);

        if (stream.getSize() < 9 || std::memcmp (stream.getData(), "VC2!", 4) != 0)
            return {};

        const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (stream.getData()) + 4);

        if (length + 9 > stream.getSize())
            return {};

        return juce::MemoryBlock (stream.getData(), length + 9);
    }

    juce::ValueTree treeOf (const juce::MemoryBlock& pluginBlob)
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (pluginBlob.getData(), (int) pluginBlob.getSize()))
            return juce::ValueTree::fromXml (*xml);

        return {};
    }

    /** What the plug-in stores besides its parameters: the plan with its locks, the seed counter. */
    juce::String nonParameterStateOf (juce::AudioPluginInstance& instance)
    {
        auto tree = treeOf (pluginBlobOf (instance));

        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).hasType ("PARAM"))
                tree.removeChild (i, nullptr);

        return tree.toXmlString();
    }

    // Hands the component exactly these bytes, as a host restoring a project does.
    void setComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& componentStream)
    {
        juce::XmlElement head ("VST3PluginState");
        head.createNewChildElement ("IComponent")->addTextElement (componentStream.toBase64Encoding());

        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (head, hostState);
        instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    }

    juce::MemoryBlock blobFromText (const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // A state with a plan of a known seed, two scenes and a prompt.
    const char* const craftedState =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<AURALUMEN_STATE nextSeed=\"u64:1234abcd\">"
        "<PARAM id=\"chaos\" value=\"0.75\"/><PARAM id=\"style\" value=\"9.0\"/>"
        "<VisualSession schemaVersion=\"2\" sessionId=\"u64:42\" seed=\"u64:c0ffee\" durationBeats=\"32\" "
        "mainPrompt=\"night drive\">"
        "<Scene identity=\"u64:1\" startBeat=\"0\" durationBeats=\"16\" scene=\"3\" locked=\"1\"/>"
        "<Scene identity=\"u64:2\" startBeat=\"16\" durationBeats=\"16\" transition=\"2\"/>"
        "</VisualSession></AURALUMEN_STATE>";

    // A session lived in: a prompt applied, regenerated, the second scene locked, and the style
    // parameter moved on since the plan was made (as automation moves it while the window is closed).
    const char* const livedInState =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<AURALUMEN_STATE nextSeed=\"u64:5b2f0e1d9c8a7b6f\">"
        "<PARAM id=\"chaos\" value=\"0.9\"/><PARAM id=\"style\" value=\"5.0\"/><PARAM id=\"auto_director\" value=\"0.0\"/>"
        "<VisualSession schemaVersion=\"2\" sessionId=\"u64:cf04abb20381e33c\" seed=\"u64:7a3c5e9b1d2f4a6c\" durationBeats=\"128\" "
        "style=\"CYBERPUNK\" mainPrompt=\"neon rain over a harbour\" negativePrompt=\"no text\">"
        "<Scene identity=\"u64:11\" startBeat=\"0\" durationBeats=\"32\" scene=\"1\"/>"
        "<Scene identity=\"u64:12\" startBeat=\"32\" durationBeats=\"32\" scene=\"3\" locked=\"1\"/>"
        "<Scene identity=\"u64:13\" startBeat=\"64\" durationBeats=\"32\" scene=\"4\" transition=\"2\"/>"
        "<Scene identity=\"u64:14\" startBeat=\"96\" durationBeats=\"32\" scene=\"2\"/>"
        "</VisualSession></AURALUMEN_STATE>";

    /** True when the server shows this colour somewhere in the area of the window. */
    bool showsColour (Display* display, ::Window window, juce::Rectangle<int> area, unsigned long rgb)
    {
        XSync (display, False);
        auto* image = XGetImage (display, window, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                 (unsigned) area.getHeight(), AllPlanes, ZPixmap);

        if (image == nullptr)
            return false;

        bool found = false;

        for (int y = 0; y < area.getHeight() && ! found; ++y)
            for (int x = 0; x < area.getWidth() && ! found; ++x)
                found = (XGetPixel (image, x, y) & 0xffffffu) == rgb;

        XDestroyImage (image);
        return found;
    }

    juce::String hostIdFor (const char* parameterId)
    {
        return juce::String ((juce::uint32) juce::String (parameterId).hashCode() & 0x7fffffffu);
    }

    juce::AudioProcessorParameter* findById (juce::AudioPluginInstance& instance, const char* id)
    {
        for (auto* p : instance.getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (withId->getParameterID() == hostIdFor (id))
                    return p;

        return nullptr;
    }

    std::vector<float> hostParameterValues (juce::AudioPluginInstance& instance)
    {
        std::vector<float> values;

        for (auto* p : instance.getParameters())
            values.push_back (p->getValue());

        return values;
    }

    /** Counts the plug-in's reports to the host that its stored state changed otherwise than
        through a parameter (IComponentHandler2::setDirty), which a host takes as a change to save. */
    class StateChangeReports : private juce::AudioProcessorListener
    {
    public:
        explicit StateChangeReports (juce::AudioProcessor& p) : processor (p)   { processor.addListener (this); }
        ~StateChangeReports() override                                          { processor.removeListener (this); }

        int count() const   { return reports.load(); }

    private:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++reports;
        }

        juce::AudioProcessor& processor;
        std::atomic<int> reports { 0 };
    };

    class Vst3State : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            juce::String error;
            first = loadPlugin (error);
            ASSERT_NE (first, nullptr) << error;
        }

        void TearDown() override
        {
            second.reset();
            first.reset();
        }

        std::unique_ptr<juce::AudioPluginInstance> first, second;
    };

    // Drives the plug-in's pop-up menu, which the framework closes as soon as none of its windows
    // has the keyboard focus: any window that a test beside it shows can take that.
    class Vst3StateOnOwnDisplay : public Vst3State {};
}

TEST_F (Vst3State, AFreshInstanceRestoredFromTheStateHasTheSamePlanSeedAndParameters)
{
    setComponentState (*first, blobFromText (craftedState));

    auto* intensity = findById (*first, "intensity");
    auto* autoDirector = findById (*first, "auto_director");
    ASSERT_NE (intensity, nullptr);
    ASSERT_NE (autoDirector, nullptr);
    intensity->setValueNotifyingHost (0.25f);
    autoDirector->setValueNotifyingHost (0.0f);

    juce::MemoryBlock hostState;
    first->getStateInformation (hostState);
    const auto saved = pluginBlobOf (*first);
    ASSERT_GT (saved.getSize(), 9u) << "the component's state does not start with the plug-in's block";

    // What the host saved: the crafted plan and counter, the parameters as set.
    const auto tree = treeOf (saved);
    ASSERT_TRUE (tree.hasType ("AURALUMEN_STATE"));
    EXPECT_EQ (tree.getProperty ("nextSeed").toString(), "u64:1234abcd");
    const auto session = tree.getChildWithName ("VisualSession");
    EXPECT_EQ (session.getProperty ("seed").toString(), "u64:c0ffee");
    EXPECT_EQ (session.getProperty ("mainPrompt").toString(), "night drive");
    EXPECT_EQ (session.getProperty ("style").toString(), "CYBERPUNK");
    EXPECT_EQ (session.getNumChildren(), 2);
    EXPECT_EQ ((float) tree.getChildWithProperty ("id", "intensity").getProperty ("value"), 0.25f);
    // The VST3 parameter path between host and plug-in may move a restored value by a float step.
    EXPECT_NEAR ((float) tree.getChildWithProperty ("id", "chaos").getProperty ("value"), 0.75f, 1.0e-6f);
    EXPECT_EQ ((float) tree.getChildWithProperty ("id", "auto_director").getProperty ("value"), 0.0f);

    juce::String error;
    second = loadPlugin (error);
    ASSERT_NE (second, nullptr) << error;
    ASSERT_NE (pluginBlobOf (*second), saved) << "a new instance must differ for the test to mean anything";

    second->setStateInformation (hostState.getData(), (int) hostState.getSize());

    EXPECT_EQ (pluginBlobOf (*second), saved) << "same plan, seed counter and parameters, to the byte";
    EXPECT_EQ (hostParameterValues (*second), hostParameterValues (*first));
}

TEST_F (Vst3State, EveryParameterReadsBackItsStoredValueAfterARestore)
{
    // The host sets a normalised value, saves its state, sets another and restores what it saved.
    const struct { const char* id; float saved, changedTo, stepsInRange; } cases[] = {
        { "auto_director", 0.82f, 0.68f, 1.0f },   // both mean on: the stored 1 equals the rounded current value
        { "auto_director", 0.3f, 0.68f, 1.0f },
        { "style", 0.55f, 0.56f, 30.0f },           // both select index 17
        { "style", 0.2f, 0.9f, 30.0f },
        { "intensity", 0.3337f, 0.33371f, 1.0f },   // both on the step 0.334
        { "intensity", 0.3337f, 0.9f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.saved) + " -> " + juce::String (c.changedTo));
        auto* parameter = findById (*first, c.id);
        ASSERT_NE (parameter, nullptr);

        parameter->setValueNotifyingHost (c.saved);
        juce::MemoryBlock hostState;
        first->getStateInformation (hostState);
        const auto stored = (float) treeOf (pluginBlobOf (*first)).getChildWithProperty ("id", c.id).getProperty ("value");

        parameter->setValueNotifyingHost (c.changedTo);
        first->setStateInformation (hostState.getData(), (int) hostState.getSize());

        EXPECT_FLOAT_EQ (parameter->getValue(), stored / c.stepsInRange);
    }
}

TEST_F (Vst3State, EightByteAndEmptyBlobsChangeNothing)
{
    setComponentState (*first, blobFromText (craftedState));
    const auto before = pluginBlobOf (*first);
    const auto parametersBefore = hostParameterValues (*first);
    ASSERT_GT (before.getSize(), 9u);

    struct Case { const char* what; juce::MemoryBlock componentStream; };
    const Case cases[] = {
        { "8-byte blob", juce::MemoryBlock (blobFromText (craftedState).getData(), 8) },
        { "8 bytes of zeros", juce::MemoryBlock (8, true) },
        { "empty blob", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setComponentState (*first, c.componentStream);
        EXPECT_EQ (pluginBlobOf (*first), before);
        EXPECT_EQ (hostParameterValues (*first), parametersBefore);
    }

    // The same blobs as the host's own state.
    const juce::MemoryBlock eight (blobFromText (craftedState).getData(), 8);
    first->setStateInformation (eight.getData(), (int) eight.getSize());
    first->setStateInformation (nullptr, 0);
    EXPECT_EQ (pluginBlobOf (*first), before);
    EXPECT_EQ (hostParameterValues (*first), parametersBefore);
}

// A host reloading a project restores the plug-in's state, checks that it has an editor (which
// creates the plug-in's window and releases it), and opens and closes the window later. The
// plug-in builds its window inside the host's call, before the host's run loop has become its
// message thread, so its controls are given their first values later; none of it may change the
// state that was restored, nor tell the host that it changed (the host would take the project for
// changed by the user).
TEST_F (Vst3State, OpeningAndClosingTheWindowLeaveARestoredStateAsItIs)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    HostXErrorHandler hostErrors;
    hostErrors.addOwnConnection (getHostFrameworkDisplay());

    const StateChangeReports reports (*first);
    setComponentState (*first, blobFromText (livedInState));
    const auto session = treeOf (pluginBlobOf (*first)).getChildWithName ("VisualSession");
    ASSERT_EQ (session.getProperty ("sessionId").toString(), "u64:cf04abb20381e33c") << "the crafted plan was restored";
    ASSERT_EQ (session.getNumChildren(), 4);

    juce::MemoryBlock restored;
    first->getStateInformation (restored);

    auto reportsBefore = 0;
    const auto expectUnchanged = [&] (const char* step)
    {
        // Whatever the step has set going has arrived.
        ASSERT_TRUE (auralumen::testing::pumpQueued()) << step;
        EXPECT_EQ (reports.count(), reportsBefore) << step << ": the host was told that the state changed";
        reportsBefore = reports.count();

        juce::MemoryBlock now;
        first->getStateInformation (now);
        const auto tree = treeOf (pluginBlobOf (*first));
        EXPECT_TRUE (now == restored) << step << ": now nextSeed " << tree.getProperty ("nextSeed").toString()
                                      << ", session " << tree.getChildWithName ("VisualSession").getProperty ("sessionId").toString()
                                      << " with " << tree.getChildWithName ("VisualSession").getNumChildren() << " scenes";
    };

    expectUnchanged ("restored");
    EXPECT_TRUE (first->hasEditor());
    expectUnchanged ("asked whether it has an editor");
    EXPECT_TRUE (first->hasEditor());
    expectUnchanged ("asked again");

    const auto display = HostXErrorHandler::openOwnConnection();
    ASSERT_NE (display, nullptr);

    for (const bool fromAnotherThread : { false, true })
    {
        SCOPED_TRACE (fromAnotherThread ? "window built on a thread of the host's own" : "window built on the host's message thread");
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        if (fromAnotherThread)
        {
            auto done = std::make_shared<std::atomic<bool>> (false);
            std::thread builder ([&editor, plugin = first.get(), done]
            {
                {
                    const juce::MessageManagerLock lock;
                    editor.reset (plugin->createEditorIfNeeded());
                }

                done->store (true);
            });

            const auto built = auralumen::testing::pumpUntil ([done] { return done->load(); }, 60000);
            builder.join();
            ASSERT_TRUE (built);
        }
        else
        {
            editor.reset (first->createEditorIfNeeded());
        }

        ASSERT_NE (editor, nullptr);
        expectUnchanged ("built");

        {
            // The plug-in paints from its message loop, after the first values that its controls
            // were given at construction have arrived: once its violet badge shows, they have.
            const HostWindow window (*editor);

            // Read back from the window's own storage, whatever windows of other tests cover it.
            // It is painted again once the storage is in place.
            XCompositeRedirectWindow (display.get(), window.xWindow(), CompositeRedirectAutomatic);
            XSync (display.get(), False);
            editor->repaint();
            ASSERT_TRUE (auralumen::testing::pumpUntil ([&] { return showsColour (display.get(), window.xWindow(), { 0, 0, 120, 60 }, 0x8b57ffu); }));
            expectUnchanged ("shown");
        }

        editor.reset();
        expectUnchanged ("closed");
    }

    // The host reloads the project it saved.
    first->setStateInformation (restored.getData(), (int) restored.getSize());
    expectUnchanged ("restored again from the host's own state");
}

// The user's actions in the plug-in's window that change its stored state beyond the parameters (the
// plan, its locks, the seed counter) are reported to the host, which then knows its project has
// changed: the plan buttons of the bottom panel, another style chosen in the style box, and a
// creative direction taken from the music and applied. The window is driven as a user drives it, in
// the host's window; each action is known to have happened by the change of the stored state.
TEST_F (Vst3StateOnOwnDisplay, TheHostHearsOfEveryActionInTheWindowThatChangesTheStoredState)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    HostXErrorHandler hostErrors;
    hostErrors.addOwnConnection (getHostFrameworkDisplay());

    const StateChangeReports reports (*first);
    const auto display = HostXErrorHandler::openOwnConnection();
    ASSERT_NE (display, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (first->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1320, 820)) << "the positions below are those of this size";

    {
        const HostWindow window (*editor);
        ::Window pluginWindow = 0;
        ASSERT_TRUE (auralumen::testing::pumpUntil ([&]
        {
            pluginWindow = findPluginWindow (display.get(), window.xWindow());
            return pluginWindow != 0 && isViewable (display.get(), pluginWindow);
        }));

        // Centres of the controls in the window (editor/EditorLayout.cpp): the bottom panel's buttons,
        // the LIVE page's style box, the GENERATE tab, and the GENERATE page's two buttons.
        const juce::Point<int> makeItVisual { 108, 790 }, regenerate { 292, 790 }, lockScene { 476, 790 },
                               styleBox { 118, 136 }, generateTab { 191, 67 }, generateFromMusic { 348, 504 },
                               applyDirection { 977, 504 };
        const auto click = [&] (juce::Point<int> position) { sendClick (display.get(), pluginWindow, position); };

        // Waits for what the events handed to the plug-in do, waking its framework meanwhile.
        const auto pumpUntilHandled = [&] (const std::function<bool()>& condition)
        {
            return auralumen::testing::pumpUntil ([&]
            {
                if (condition())
                    return true;

                wakeFrameworkOf (display.get(), pluginWindow);
                return false;
            });
        };

        const auto chooseTheNextStyle = [&]
        {
            // The box opens its list as a window of its own; the next style is picked with the keyboard.
            click (styleBox);
            ::Window menu = 0;
            ASSERT_TRUE (pumpUntilHandled ([&] { return (menu = findOwnTopLevelWindow (display.get(), "menu")) != 0; }))
                << "the style box opened no list";
            sendKey (display.get(), menu, XK_Down);
            sendKey (display.get(), menu, XK_Return);
        };

        const auto applyDirectionFromTheMusic = [&]
        {
            click (generateTab);
            click (generateFromMusic);
            click (applyDirection);
        };

        const struct { const char* action; std::function<void()> perform; } actions[] = {
            { "MAKE IT VISUAL", [&] { click (makeItVisual); } },
            { "REGENERATE", [&] { click (regenerate); } },
            { "LOCK SCENE", [&] { click (lockScene); } },
            { "another style in the style box", chooseTheNextStyle },
            { "GENERATE FROM MUSIC, then APPLY CREATIVE DIRECTION", applyDirectionFromTheMusic },
        };

        for (const auto& action : actions)
        {
            SCOPED_TRACE (action.action);
            const auto before = nonParameterStateOf (*first);
            const auto reportsBefore = reports.count();

            action.perform();

            ASSERT_TRUE (pumpUntilHandled ([&] { return nonParameterStateOf (*first) != before; }))
                << "the action did not change the plan, its locks or the seed counter";
            EXPECT_TRUE (pumpUntilHandled ([&] { return reports.count() > reportsBefore; }))
                << "the host was not told that the state changed";
        }

        // The prompt that the music gave is the one applied and stored.
        const auto session = treeOf (pluginBlobOf (*first)).getChildWithName ("VisualSession");
        EXPECT_TRUE (session.getProperty ("mainPrompt").toString().isNotEmpty());
    }

    editor.reset();
}
