#include "HostFrameworkDisplay.h"
#include "HostedPlugin.h"
#include "PluginWindows.h"
#include "../unit/HostXErrorHandler.h"
#include "../unit/MessageLoop.h"
#include "../unit/IpcNamespaceProbe.h"
#include "../unit/OwnXDisplay.h"
#include "../unit/SharedMemoryAttach.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace auralumen::vst3host;
using auralumen::testing::OwnXDisplay;
using auralumen::testing::pumpQueued;
using auralumen::testing::pumpUntil;

namespace
{
    /** The music of a session that the host plays through the plug-in as it loads it. */
    void playSomeBlocks (juce::AudioPluginInstance& plugin, int blocks)
    {
        constexpr int blockSize = 512;
        plugin.prepareToPlay (48000.0, blockSize);
        juce::AudioBuffer<float> buffer (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;

        for (int block = 0; block < blocks; ++block)
        {
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, 0.5f * std::sin (0.05f * (float) (block * blockSize + i)));

            plugin.processBlock (buffer, midi);
        }
    }
}

// Run in a fresh process of its own by HostsThatEndOnForeignXErrors..., on an X server of its own
// (with or without shared memory, as the option given says). A host whose X error handler ends the
// process (a GTK host's) loads a session that holds the plug-in: the plug-in is created as soon as
// the host has started, plays a while, and its window is opened and closed twice.
TEST (FreshHostProcess, LoadsThePluginAtOnceAndOpensItsWindowTwice)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr);

    // Installed before the plug-in exists, as a host installs it at its start.
    auralumen::testing::HostXErrorHandler errorHandler;

    // The host's own connections; the errors of its own framework's probe are its own business.
    const auto testDisplay = auralumen::testing::HostXErrorHandler::openOwnConnection();
    ASSERT_NE (testDisplay, nullptr);
    errorHandler.addOwnConnection (getHostFrameworkDisplay());
    std::cout << "server refuses shared memory: " << (auralumen::testing::serverAttachesSharedMemory (testDisplay.get()) ? "no" : "yes") << std::endl;

    juce::String error;
    auto plugin = loadPlugin (error);
    ASSERT_NE (plugin, nullptr) << error;
    playSomeBlocks (*plugin, 200);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("window " + juce::String (round + 1));
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (*editor);
        const auto hostWindow = window->xWindow();

        ASSERT_TRUE (pumpUntil ([&]
        {
            const auto pluginWindow = findPluginWindow (testDisplay.get(), hostWindow);
            return pluginWindow != 0 && isViewable (testDisplay.get(), pluginWindow);
        }, 60000)) << "the plug-in's window never showed";

        window.reset();
        editor.reset();
        ASSERT_TRUE (pumpQueued());
    }

    plugin->releaseResources();
    plugin.reset();
    EXPECT_TRUE (errorHandler.isStillInstalled()) << "the plug-in replaced the host's X error handler";
}

// The plug-in's framework sets up its X connection as the plug-in is created, and on a server that
// cannot attach the client's shared memory (a display forwarded from another machine, a server in
// a container) its probe of shared memory has late answers. None of them, nor any other X error of
// the plug-in's, may reach a host's handler that ends the process: from the very first moment of a
// fresh process, several at once, on a busy machine; on an ordinary server as well.
TEST (Vst3FreshProcesses, HostsThatEndOnForeignXErrorsSurviveThePluginsFirstMoments)
{
    // Whether this machine lets a server have an IPC namespace of its own at all.
    const bool ipcNamespacePossible = auralumen::testing::whyNoOwnIpcNamespace().isEmpty();

    struct Case
    {
        const char* serverOption;
        const char* server;
        bool needsIpcNamespace;
    };

    const Case cases[] = { { OwnXDisplay::withoutSharedMemoryOption, "a server without shared memory", true },
                           { OwnXDisplay::option, "an ordinary server", false } };

    // The machine is kept busy meanwhile: the plug-in's threads and the host's race each other.
    std::atomic<bool> busy { true };
    std::vector<std::thread> load;

    for (unsigned i = 0; i < juce::jmax (2u, std::thread::hardware_concurrency() / 2); ++i)
        load.emplace_back ([&busy]
        {
            volatile unsigned long spin = 0;

            while (busy.load (std::memory_order_relaxed))
                spin = spin + 1;
        });

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    constexpr int processesAtOnce = 4, rounds = 3;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.server);

        if (c.needsIpcNamespace && ! ipcNamespacePossible)
        {
            std::cout << "skipped on " << c.server << ": this machine cannot start an X server in an IPC namespace of its own" << std::endl;
            continue;
        }

        int survived = 0;

        for (int round = 0; round < rounds; ++round)
        {
            std::vector<std::unique_ptr<juce::ChildProcess>> hosts;
            std::vector<juce::String> outputs (processesAtOnce);
            std::vector<std::thread> readers;

            for (int i = 0; i < processesAtOnce; ++i)
            {
                hosts.push_back (std::make_unique<juce::ChildProcess>());
                ASSERT_TRUE (hosts.back()->start (juce::StringArray { self, c.serverOption,
                                                                      "--gtest_filter=FreshHostProcess.*" },
                                                  juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
            }

            for (int i = 0; i < processesAtOnce; ++i)
                readers.emplace_back ([&, i] { outputs[(size_t) i] = hosts[(size_t) i]->readAllProcessOutput(); });

            for (int i = 0; i < processesAtOnce; ++i)
            {
                auto& host = *hosts[(size_t) i];
                const auto finished = host.waitForProcessToFinish (240000);

                if (! finished)
                    host.kill();

                readers[(size_t) i].join();
                const auto& output = outputs[(size_t) i];
                EXPECT_TRUE (finished) << "a host hangs:\n" << output;
                EXPECT_NE (host.getExitCode(), (uint32_t) auralumen::testing::HostXErrorHandler::exitStatus)
                    << "an X error of the plug-in reached the host's handler:\n" << output;

                const auto passed = finished && host.getExitCode() == 0 && output.contains ("[  PASSED  ] 1 test");
                EXPECT_TRUE (passed) << output;
                survived += passed ? 1 : 0;

                if (c.needsIpcNamespace)
                {
                    EXPECT_TRUE (output.contains ("server refuses shared memory: yes")) << output;
                }
            }
        }

        std::cout << c.server << ": " << survived << " of " << processesAtOnce * rounds << " hosts survived" << std::endl;
    }

    busy = false;

    for (auto& thread : load)
        thread.join();
}
