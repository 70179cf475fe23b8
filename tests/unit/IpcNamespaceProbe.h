#pragma once

// Whether this machine lets the test start an X server in an IPC namespace of its own (a server
// that cannot attach the test's shared memory), for the tests that run on such a server.

#include "OwnXDisplay.h"

#include <juce_core/juce_core.h>

namespace auralumen::testing
{

/** Empty when such a server can be started; otherwise what each way of starting one said. */
inline juce::String whyNoOwnIpcNamespace()
{
    juce::String whyNot;

    for (const auto& prefix : OwnXDisplay::ownIpcNamespaceCommands())
    {
        juce::StringArray command;

        for (const auto& word : prefix)
            command.add (word);

        command.add ("true");
        juce::ChildProcess probe;

        if (probe.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            const auto output = probe.readAllProcessOutput();

            if (probe.waitForProcessToFinish (60000) && probe.getExitCode() == 0)
                return {};

            whyNot << command.joinIntoString (" ") << ": " << output << "\n";
        }
        else
        {
            whyNot << command.joinIntoString (" ") << ": could not be started\n";
        }
    }

    return whyNot;
}

} // namespace auralumen::testing
