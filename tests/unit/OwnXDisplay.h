#pragma once

// An X server of the test process's own, for the tests that use what a display has only one of:
// the keyboard focus (which any window that another test shows may take, and without which the
// framework closes its pop-up menus) and the pointer (which a hovering test moves). Such a test
// program is started with --own-x-display (tests/CMakeLists.txt gives it to the tests whose suite
// says so); everything else shares the display of the run.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace auralumen::testing
{

class OwnXDisplay
{
public:
    static constexpr const char* option = "--own-x-display";

    /** The same, with a server that cannot attach this process's shared memory, as a display
        forwarded from another machine or a server in a container that does not share IPC with
        its clients: the server runs in an IPC namespace of its own. */
    static constexpr const char* withoutSharedMemoryOption = "--own-x-display-without-shared-memory";

    /** How a server gets an IPC namespace of its own: directly as root, otherwise in a user
        namespace of its own. Tried in this order. */
    static std::vector<std::vector<std::string>> ownIpcNamespaceCommands()
    {
        return { { "unshare", "--ipc" }, { "unshare", "--user", "--map-root-user", "--ipc" } };
    }

    /** Takes the option out of the arguments; when it was there, starts the server and points
        DISPLAY at it. Made before anything in the process opens a display. */
    OwnXDisplay (int& argc, char** argv)
    {
        bool asked = false, withoutSharedMemory = false;
        int kept = 1;

        for (int i = 1; i < argc; ++i)
        {
            if (std::strcmp (argv[i], option) == 0)
                asked = true;
            else if (std::strcmp (argv[i], withoutSharedMemoryOption) == 0)
                asked = withoutSharedMemory = true;
            else
                argv[kept++] = argv[i];
        }

        argc = kept;
        argv[argc] = nullptr;

        if (! asked)
            return;

        if (! withoutSharedMemory)
        {
            start ({});
            return;
        }

        for (const auto& prefix : ownIpcNamespaceCommands())
            if (start (prefix))
                return;
    }

    /** False when the server was asked for and did not start (the reason went to stderr). */
    bool isUsable() const   { return usable; }

    OwnXDisplay (const OwnXDisplay&) = delete;
    OwnXDisplay& operator= (const OwnXDisplay&) = delete;

private:
    bool start (const std::vector<std::string>& prefix)
    {
        usable = false;
        int numberPipe[2];

        if (pipe (numberPipe) != 0)
        {
            std::perror ("own X display: pipe");
            return false;
        }

        // The server picks a free display number itself and writes it to the pipe: no two
        // servers started at once can take the same one.
        const auto descriptor = std::to_string (numberPipe[1]);
        const auto parent = getpid();
        const auto server = fork();

        if (server < 0)
        {
            std::perror ("own X display: fork");
            close (numberPipe[0]);
            close (numberPipe[1]);
            return false;
        }

        if (server == 0)
        {
            // The server ends with the test process, however that ends, and only then: the
            // framework's connections (the plug-in's among them) stay open until the very end,
            // and Xlib ends a process whose server goes away under it.
            prctl (PR_SET_PDEATHSIG, SIGTERM);

            if (getppid() != parent)
                _exit (1);

            close (numberPipe[0]);

            // Not the test's own program: none of what the sanitizer runs preload into it.
            unsetenv ("LD_PRELOAD");

            if (const int quiet = open ("/dev/null", O_WRONLY); quiet >= 0)
            {
                dup2 (quiet, STDOUT_FILENO);
                dup2 (quiet, STDERR_FILENO);
            }

            auto command = prefix;
            command.insert (command.end(), { "Xvfb", "-displayfd", descriptor, "-screen", "0", "1920x1200x24",
                                             "-nolisten", "tcp", "-noreset" });
            std::vector<char*> arguments;

            for (auto& word : command)
                arguments.push_back (word.data());

            arguments.push_back (nullptr);
            execvp (arguments[0], arguments.data());
            _exit (127);
        }

        close (numberPipe[1]);
        std::string number;
        bool complete = false;

        // The generous bound only ends a server that hangs on start.
        for (pollfd reader { numberPipe[0], POLLIN, 0 }; ! complete && poll (&reader, 1, 60000) > 0;)
        {
            char c = 0;

            if (read (numberPipe[0], &c, 1) != 1)
                break;

            if (c == '\n')
                complete = ! number.empty();
            else
                number += c;
        }

        close (numberPipe[0]);

        if (! complete)
        {
            std::string command;

            for (const auto& word : prefix)
                command += word + " ";

            std::fprintf (stderr, "own X display: %sXvfb did not start (is it installed?)\n", command.c_str());
            return false;
        }

        setenv ("DISPLAY", (":" + number).c_str(), 1);
        std::fprintf (stderr, "own X display: DISPLAY=:%s\n", number.c_str());
        usable = true;
        return true;
    }

    bool usable = true;
};

} // namespace auralumen::testing
