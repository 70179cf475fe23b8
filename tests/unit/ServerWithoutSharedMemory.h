#pragma once

// An X server that cannot attach this program's shared memory, as a display forwarded from
// another machine, or a server in a container that does not share IPC with its clients: an Xvfb
// in an IPC namespace of its own.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace auralumen::testing
{

/** A process started with an argument list and an environment of the caller's choice, its
    standard output and error in a file, and one more pipe handed to it as file descriptor 3. */
class SpawnedProcess
{
public:
    SpawnedProcess (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                    const std::string& outputFile, bool withPipe = false)
    {
        int pipeEnds[2] = { -1, -1 };

        if (withPipe && pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        if (withPipe)
            posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 3);

        std::vector<char*> argv, envp;

        for (auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        for (auto& e : environment)
            envp.push_back (const_cast<char*> (e.c_str()));

        argv.push_back (nullptr);
        envp.push_back (nullptr);

        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);

        if (withPipe)
        {
            close (pipeEnds[1]);
            readEnd = pipeEnds[0];
        }
    }

    ~SpawnedProcess()
    {
        if (pid > 0 && ! status.has_value())
        {
            kill (pid, SIGTERM);

            if (! waitForExit (10000))
            {
                kill (pid, SIGKILL);
                waitForExit (10000);
            }
        }

        if (readEnd >= 0)
            close (readEnd);
    }

    bool started() const noexcept   { return pid > 0; }

    /** The first line written to descriptor 3, or empty when none came within the time. */
    std::string readLineFromPipe (int timeoutMs)
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (readEnd >= 0 && std::chrono::steady_clock::now() < end)
        {
            pollfd p { readEnd, POLLIN, 0 };

            if (poll (&p, 1, 100) <= 0)
                continue;

            char c = 0;

            if (read (readEnd, &c, 1) != 1)
                break;

            if (c == '\n')
                return line;

            line += c;
        }

        return {};
    }

    /** Waits for the process to end; false when it still runs after the time. */
    bool waitForExit (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (pid > 0 && ! status.has_value())
        {
            int s = 0;

            if (waitpid (pid, &s, WNOHANG) == pid)
                status = s;
            else if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return true;
    }

    /** The exit code, or -1 when it did not end normally. */
    int exitCode() const   { return status.has_value() && WIFEXITED (*status) ? WEXITSTATUS (*status) : -1; }

private:
    pid_t pid = -1;
    int readEnd = -1;
    std::optional<int> status;

    SpawnedProcess (const SpawnedProcess&) = delete;
    SpawnedProcess& operator= (const SpawnedProcess&) = delete;
};

/** The environment of this process with some variables replaced or added ("NAME=value"). */
inline std::vector<std::string> environmentWith (const std::vector<std::string>& replacements)
{
    std::vector<std::string> result;

    for (auto** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;

        for (auto& r : replacements)
            replaced = replaced || entry.compare (0, r.find ('=') + 1, r, 0, r.find ('=') + 1) == 0;

        if (! replaced)
            result.push_back (entry);
    }

    result.insert (result.end(), replacements.begin(), replacements.end());
    return result;
}

inline std::string readWholeFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/** Whether the server of a connection attaches a shared-memory segment of this process. */
inline bool serverAttachesSharedMemory (Display* display)
{
    static int refusal = 0;
    refusal = 0;

    XShmSegmentInfo segment {};
    segment.shmid = shmget (IPC_PRIVATE, 4096, IPC_CREAT | 0600);

    if (segment.shmid < 0)
        return false;

    segment.shmaddr = static_cast<char*> (shmat (segment.shmid, nullptr, 0));
    XSync (display, False);
    const auto previous = XSetErrorHandler ([] (Display*, XErrorEvent* e) { refusal = e->error_code; return 0; });
    XShmAttach (display, &segment);
    XSync (display, False);
    XSetErrorHandler (previous);

    if (refusal == 0)
    {
        XShmDetach (display, &segment);
        XSync (display, False);
    }

    shmdt (segment.shmaddr);
    shmctl (segment.shmid, IPC_RMID, nullptr);
    return refusal == 0;
}

/** An Xvfb in an IPC namespace of its own: the server runs on this machine but cannot see this
    process's shared memory, so it refuses to attach it. Made by root directly, otherwise in a
    user namespace of its own; where neither is allowed, getWhyNot() says so. */
class ServerWithoutSharedMemory
{
public:
    explicit ServerWithoutSharedMemory (const std::string& logFile)
    {
        const std::vector<std::vector<std::string>> ways { { "unshare", "--ipc" },
                                                           { "unshare", "--user", "--map-root-user", "--ipc" } };

        for (const auto& way : ways)
        {
            auto arguments = way;
            arguments.insert (arguments.end(), { "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp" });
            server = std::make_unique<SpawnedProcess> (arguments, environmentWith ({}), logFile, true);
            const auto number = server->started() ? server->readLineFromPipe (30000) : std::string();

            if (! number.empty())
            {
                displayName = ":" + number;
                return;
            }

            server.reset();
            whyNot += "'" + joined (arguments) + "' made no server: " + readWholeFile (logFile) + "\n";
        }
    }

    bool isRunning() const noexcept            { return ! displayName.empty(); }
    const std::string& getDisplayName() const  { return displayName; }
    const std::string& getWhyNot() const       { return whyNot; }

private:
    static std::string joined (const std::vector<std::string>& words)
    {
        std::string text;

        for (auto& w : words)
            text += (text.empty() ? "" : " ") + w;

        return text;
    }

    std::unique_ptr<SpawnedProcess> server;
    std::string displayName, whyNot;
};

} // namespace auralumen::testing
