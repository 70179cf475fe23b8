/*
 * Checks how the plug-in describes itself in three ways: through JUCE's scan, through the module's
 * exported entry points opened with dlopen, and through a loaded instance's buses and MIDI flags.
 * The module test must call ModuleEntry before GetPluginFactory. It releases the factory before
 * ModuleExit.
 */
#include "HostedPlugin.h"
#include "SharedPluginTest.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wpedantic", "-Wextra",
                                     "-Wunused-parameter", "-Woverloaded-virtual", "-Wcast-align")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace auralumen::vst3host;

namespace
{
    // Packs four characters with the first in the top byte, so "ABCD" gives 0x41424344. The cast
    // through unsigned char keeps bytes above 0x7f from sign-extending.
    constexpr Steinberg::uint32 fourCharCode (const char (&code)[5])
    {
        return ((Steinberg::uint32) (unsigned char) code[0] << 24) | ((Steinberg::uint32) (unsigned char) code[1] << 16)
             | ((Steinberg::uint32) (unsigned char) code[2] << 8) | (Steinberg::uint32) (unsigned char) code[3];
    }

    // Searches the whole Contents tree for shared libraries and returns an empty File unless
    // exactly one is found, so several candidates fail the test instead of one being picked at
    // random.
    juce::File findModuleLibrary()
    {
        const auto libraries = getPluginBundle().getChildFile ("Contents")
                                   .findChildFiles (juce::File::findFiles, true, "*.so");
        return libraries.size() == 1 ? libraries.getFirst() : juce::File();
    }

    // dlopen/dlclose as one owned handle.
    struct LoadedModule
    {
        // RTLD_NOW resolves every symbol at load, so an unresolved one makes dlopen fail.
        // RTLD_LOCAL keeps the module's symbols out of the global scope. A failure leaves handle
        // null.
        explicit LoadedModule (const juce::File& file)
            : handle (dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL)) {}

        // Closes only a handle that was actually opened.
        ~LoadedModule()
        {
            if (handle != nullptr)
                dlclose (handle);
        }

        // Casts dlsym's result to the function type; it is null when the symbol is absent.
        template <typename Function>
        Function* find (const char* name) const { return reinterpret_cast<Function*> (dlsym (handle, name)); }

        void* handle;

        // Non-copyable so that two copies can never dlclose the same handle.
        JUCE_DECLARE_NON_COPYABLE (LoadedModule)
    };
}

TEST (Vst3Description, ScanFindsOneAudioEffectNamedAuralumenFromZarn)
{
    juce::PluginDescription description;
    // Fills the description through the scan; on failure the result carries the error text that
    // the assertion prints.
    const auto scanned = describePlugin (description);
    ASSERT_TRUE (scanned.wasOk()) << scanned.getErrorMessage();

    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Auralumen");
    EXPECT_EQ (description.manufacturerName, "Zarn");
    EXPECT_EQ (description.version, "0.2.5");
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

// Linux hosts enter the module through ModuleEntry and ModuleExit (the counterparts
// of InitDll and ExitDll) and then ask GetPluginFactory for its classes. A DAW stores
// the class identifiers in its projects, so they must keep the Zarn and QrN2 codes.
TEST (Vst3Description, ModuleExportsItsEntryPointsAndClassesCarryTheZarnAndQrN2Codes)
{
    const auto library = findModuleLibrary();
    ASSERT_TRUE (library.existsAsFile()) << "no single module library in " << getPluginBundle().getFullPathName();

    // Lives until the end of the test, so dlclose runs after ModuleExit.
    LoadedModule module (library);
    ASSERT_NE (module.handle, nullptr) << dlerror();

    auto* moduleEntry = module.find<bool (void*)> ("ModuleEntry");
    auto* moduleExit = module.find<bool()> ("ModuleExit");
    auto* getPluginFactory = module.find<Steinberg::IPluginFactory*()> ("GetPluginFactory");
    ASSERT_NE (moduleEntry, nullptr);
    ASSERT_NE (moduleExit, nullptr);
    ASSERT_NE (getPluginFactory, nullptr);

    // ModuleEntry receives the dlopen handle.
    ASSERT_TRUE (moduleEntry (module.handle));
    auto* factory = getPluginFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo factoryInfo;
    EXPECT_EQ (factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Zarn");

    int effects = 0, controllers = 0;

    // Counts each class by category; an unexpected category fails, but its name and identifier are
    // still checked.
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), Steinberg::kResultOk);

        const juce::String category (info.category);
        SCOPED_TRACE (category.toStdString());

        if (category == kVstAudioEffectClass)
            ++effects;
        else if (category == kVstComponentControllerClass)
            ++controllers;
        else
            ADD_FAILURE() << "unexpected class category";

        EXPECT_STREQ (info.name, "Auralumen");
        // getLong3 and getLong4 are the third and fourth 32-bit words of the class identifier, and
        // both must hold the expected codes.
        const auto id = Steinberg::FUID::fromTUID (info.cid);
        EXPECT_EQ (id.getLong3(), fourCharCode ("Zarn"));
        EXPECT_EQ (id.getLong4(), fourCharCode ("QrN2"));
    }

    // Exactly one effect class and one controller class.
    EXPECT_EQ (effects, 1);
    EXPECT_EQ (controllers, 1);

    // The factory is released before ModuleExit ends the module.
    factory->release();
    EXPECT_TRUE (moduleExit());
}

class Vst3Instance : public SharedPluginTest<> {};

TEST_F (Vst3Instance, IsAStereoEffectWithoutMidi)
{
    EXPECT_EQ (plugin().getName(), "Auralumen");
    EXPECT_FALSE (plugin().acceptsMidi());
    EXPECT_FALSE (plugin().producesMidi());
    EXPECT_FALSE (plugin().isMidiEffect());

    // Asserted first so that index 0 is known to exist before getBus.
    ASSERT_EQ (plugin().getBusCount (true), 1);
    ASSERT_EQ (plugin().getBusCount (false), 1);
    const auto* input = plugin().getBus (true, 0);
    const auto* output = plugin().getBus (false, 0);
    ASSERT_TRUE (input != nullptr && output != nullptr);

    EXPECT_EQ (input->getName(), "Input");
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (input->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (input->isEnabledByDefault());
    EXPECT_TRUE (output->isEnabledByDefault());
}
