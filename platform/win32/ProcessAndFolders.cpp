#include "platform/win32/ProcessAndFolders.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>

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
bool ProcessHandle::start (const juce::StringArray& arguments, int streamFlags)
{
    // A new start releases the process held before, whether or not this one starts.
    process = std::make_unique<juce::ChildProcess>();
    started = ended = terminated = false;
    exitCode = STILL_ACTIVE;
    terminationCode = 0;

    // The framework's Linux start forks before it tries to run the program, so a missing
    // program would look started and end at once; Windows refuses to create the process.
    if (arguments.isEmpty() || findProgram (arguments[0].unquoted()) == juce::File())
        return false;

    started = process->start (arguments, streamFlags);
    return started;
}

juce::String ProcessHandle::readAllProcessOutput()
{
    return started ? process->readAllProcessOutput() : juce::String();
}

bool ProcessHandle::pollEnded()
{
    if (! started)
        return false;

    if (ended)
        return true;

    if (process->isRunning())
        return false;

    // The first call that sees the end reaps the process and keeps its code; a later
    // isRunning or getExitCode of the framework would report 0.
    ended = true;
    exitCode = process->getExitCode();

    // Killed by a signal, the framework reports 0 as well: the code given to
    // TerminateProcess stands for it.
    if (terminated && exitCode == 0)
        exitCode = terminationCode;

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

    if (! process.process->kill())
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
