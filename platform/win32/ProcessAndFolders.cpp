#include "platform/win32/ProcessAndFolders.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace auralumen
{

namespace
{

bool isExecutableFile (const juce::File& file)
{
    return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
}

// The program that exec would run for this name: a name with a slash is a path (relative
// to the working folder); a bare name is looked for along PATH, an empty entry meaning the
// working folder. Empty when there is none.
juce::File findProgram (const juce::String& name)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (name.isEmpty())
        return {};

    if (name.containsChar ('/'))
    {
        const auto file = cwd.getChildFile (name);
        return isExecutableFile (file) ? file : juce::File();
    }

    const auto* pathVariable = std::getenv ("PATH");
    const juce::String searchPath = pathVariable != nullptr ? juce::String (juce::CharPointer_UTF8 (pathVariable))
                                                            : juce::String ("/bin:/usr/bin");

    juce::StringArray folders;
    folders.addTokens (searchPath, ":", {});

    for (const auto& folder : folders)
    {
        const auto base = folder.isEmpty() ? cwd : cwd.getChildFile (folder);
        const auto file = base.getChildFile (name);

        if (isExecutableFile (file))
            return file;
    }

    return {};
}

} // namespace

//==============================================================================
ProcessHandle::~ProcessHandle()
{
    release();
}

void ProcessHandle::release()
{
    // One that has ended is reaped here; one that still runs is left running and stays an
    // unreaped child of this process, so owners end it before they let it go.
    if (started)
        pollEnded();

    if (outputPipe >= 0)
        ::close (outputPipe);

    outputPipe = -1;
    processId = 0;
    started = ended = terminated = false;
    exitCode = STILL_ACTIVE;
    terminationCode = 0;
}

bool ProcessHandle::start (const juce::StringArray& arguments, int streamFlags)
{
    // A new start releases the process held before, whether or not this one starts.
    release();

    // Windows refuses to create a process whose program is missing; a spawn would only fail
    // after it has begun in the child.
    const auto program = arguments.isEmpty() ? juce::File() : findProgram (arguments[0].unquoted());

    if (program == juce::File())
        return false;

    std::vector<std::string> argumentText;

    for (const auto& argument : arguments)
        if (argument.isNotEmpty())
            argumentText.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& argument : argumentText)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    // Close-on-exec, so that no other child started meanwhile keeps the pipe open.
    int pipeEnds[2] = { -1, -1 };

    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);

    for (const auto& [stream, flag] : { std::pair { STDOUT_FILENO, (int) juce::ChildProcess::wantStdOut },
                                       std::pair { STDERR_FILENO, (int) juce::ChildProcess::wantStdErr } })
    {
        if ((streamFlags & flag) != 0)
            ::posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], stream);
        else
            ::posix_spawn_file_actions_addopen (&actions, stream, "/dev/null", O_WRONLY, 0);
    }

    // A group of its own (its id is the program's), the signals as a fresh program has them.
    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup (&attributes, 0);
    ::posix_spawnattr_setsigmask (&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault (&attributes, &allSignals);

    pid_t child = 0;
    const auto programPath = program.getFullPathName().toStdString();
    const int result = ::posix_spawn (&child, programPath.c_str(), &actions, &attributes, argv.data(), environ);

    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    if (result != 0)
    {
        ::close (pipeEnds[0]);
        return false;
    }

    processId = child;
    outputPipe = pipeEnds[0];
    started = true;
    return true;
}

int ProcessHandle::readProcessOutput (void* destBuffer, int numBytes, int timeoutMs)
{
    if (outputPipe < 0)
        return -1;

    pollfd request { outputPipe, POLLIN, 0 };
    const int ready = ::poll (&request, 1, timeoutMs < 0 ? -1 : timeoutMs);

    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;

    if (ready < 0)
        return -1;

    const auto bytesRead = ::read (outputPipe, destBuffer, (size_t) juce::jmax (numBytes, 0));

    if (bytesRead < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;

    return bytesRead > 0 ? (int) bytesRead : -1;
}

bool ProcessHandle::pollEnded()
{
    if (! started)
        return false;

    if (ended)
        return true;

    // Looked at without reaping: while the ended program is not reaped, its id (and so its
    // group's) cannot be given to another process, and the group can still be addressed.
    siginfo_t info {};

    if (::waitid (P_PID, (id_t) processId, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        if (errno != ECHILD)
            return false;

        // Reaped by someone else: the end is all that can be known.
        ended = true;
        exitCode = terminated ? terminationCode : 0;
        return true;
    }

    if (info.si_pid == 0)
        return false;

    // Helpers it left behind would keep its output open: they end with it.
    ::kill (-processId, SIGKILL);

    int status = 0;

    while (::waitpid (processId, &status, 0) < 0 && errno == EINTR)
    {
    }

    ended = true;

    if (WIFEXITED (status))
        exitCode = (DWORD) WEXITSTATUS (status);
    else
        exitCode = terminated ? terminationCode : 128u + (DWORD) WTERMSIG (status);

    return true;
}

DWORD WaitForSingleObject (ProcessHandle& process, DWORD milliseconds)
{
    if (! process.started)
        return WAIT_FAILED;

    const auto startTime = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (process.pollEnded())
            return WAIT_OBJECT_0;

        if (milliseconds != INFINITE && juce::Time::getMillisecondCounter() - startTime >= milliseconds)
            return WAIT_TIMEOUT;

        juce::Thread::sleep (1);
    }
}

BOOL GetExitCodeProcess (ProcessHandle& process, DWORD* exitCode)
{
    if (! process.started || exitCode == nullptr)
        return 0;

    *exitCode = process.pollEnded() ? process.exitCode : STILL_ACTIVE;
    return 1;
}

BOOL TerminateProcess (ProcessHandle& process, UINT exitCode)
{
    // Once the end has been seen the process is reaped and its id may belong to another.
    if (! process.started || process.pollEnded())
        return 0;

    // The group, and the program itself in case it has left its group.
    const bool groupEnded = ::kill (-process.processId, SIGKILL) == 0;
    const bool programEnded = ::kill (process.processId, SIGKILL) == 0;

    if (! groupEnded && ! programEnded)
        return 0;

    process.terminated = true;
    process.terminationCode = exitCode;
    return 1;
}

//==============================================================================
DWORD GetModuleFileNameW (HMODULE module, juce::String& fileName)
{
    fileName.clear();
    juce::File file;

    if (module != nullptr)
    {
        Dl_info info {};
        link_map* map = nullptr;

        if (::dladdr1 (module, &info, reinterpret_cast<void**> (&map), RTLD_DL_LINKMAP) == 0)
            return 0;

        // The main program's entry has an empty name.
        if (map != nullptr && map->l_name != nullptr && map->l_name[0] != 0)
            file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (map->l_name)));
    }

    if (file == juce::File())
    {
        const juce::File self ("/proc/self/exe");

        if (! self.isSymbolicLink())
            return 0;

        file = self.getLinkedTarget();
    }

    fileName = file.getFullPathName();
    return (DWORD) fileName.length();
}

BOOL SHGetSpecialFolderPathW (HWND, juce::String& path, int csidl, BOOL create)
{
    path.clear();
    juce::File::SpecialLocationType location;

    switch (csidl)
    {
        case CSIDL_PERSONAL:       location = juce::File::userDocumentsDirectory; break;
        case CSIDL_MYMUSIC:        location = juce::File::userMusicDirectory; break;
        case CSIDL_MYVIDEO:        location = juce::File::userMoviesDirectory; break;
        case CSIDL_APPDATA:        location = juce::File::userApplicationDataDirectory; break;
        case CSIDL_COMMON_APPDATA: location = juce::File::commonApplicationDataDirectory; break;
        default:                   return 0;
    }

    const auto folder = juce::File::getSpecialLocation (location);

    if (folder == juce::File())
        return 0;

    // Without create the path is given whether or not the folder exists yet (the user's
    // video folder, for one, need not exist on Linux).
    if (create != 0 && ! folder.createDirectory().wasOk())
        return 0;

    path = folder.getFullPathName();
    return 1;
}

} // namespace auralumen
