#pragma once

#include "platform/com/ComTypes.h"

#include <juce_core/juce_core.h>

#include <memory>

// The Win32 process and shell-folder calls that the video importer and the editor's
// file actions make, over the framework's child process and special locations.
namespace auralumen
{

/** Any address inside a loaded module names that module (a module handle is its base address). */
using HMODULE = const void*;

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xffffffffu;
constexpr DWORD INFINITE = 0xffffffffu;

constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_MYMUSIC = 0x000d;
constexpr int CSIDL_MYVIDEO = 0x000e;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;

//==============================================================================
/**
    A child process started through juce::ChildProcess, seen through its process handle.

    A Windows process handle keeps the exit code once the process has ended and can be
    waited on any number of times. The framework's process on Linux does not: asking it
    again after the end, or before it, reports 0. This records the end the first time it
    is seen, so the calls below give the same answers as on Windows. Not thread-safe:
    callers on several threads serialise the calls (reading the output may run alongside
    the others).
*/
class ProcessHandle
{
public:
    ProcessHandle() = default;

    /** Starts the program named by the first argument with the others, each passed as
        one argument. Like process creation on Windows this fails, leaving no process,
        when the program cannot be found (a bare name is looked for on the search path)
        or is not an executable file. A running process held before is released, not ended. */
    bool start (const juce::StringArray& arguments, int streamFlags);

    /** Blocks until the process closes its output, and returns all of it. */
    juce::String readAllProcessOutput();

private:
    friend DWORD WaitForSingleObject (ProcessHandle&, DWORD);
    friend BOOL GetExitCodeProcess (ProcessHandle&, DWORD*);
    friend BOOL TerminateProcess (ProcessHandle&, UINT);

    bool pollEnded();

    std::unique_ptr<juce::ChildProcess> process;
    bool started = false;
    bool ended = false;
    bool terminated = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD terminationCode = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessHandle)
};

/** WAIT_OBJECT_0 once the process has ended, WAIT_TIMEOUT if it is still running after
    the given time (INFINITE waits for the end), WAIT_FAILED without a process. */
DWORD WaitForSingleObject (ProcessHandle& process, DWORD milliseconds);

/** STILL_ACTIVE while the process runs, then its exit code; a process ended by
    TerminateProcess has the code given there (one killed by any other signal reads 0,
    which the framework's process cannot tell apart). FALSE without a process. */
BOOL GetExitCodeProcess (ProcessHandle& process, DWORD* exitCode);

/** Ends the process at once. FALSE without a process or when it has already ended. */
BOOL TerminateProcess (ProcessHandle& process, UINT exitCode);

/** The full path of the module that holds the given address: the executable, or the
    shared object (a VST3) that was loaded into it. A null module names the process's
    executable. Returns the length of the path, 0 on failure. */
DWORD GetModuleFileNameW (HMODULE module, juce::String& fileName);

/** One of the CSIDL_ folders above (Linux: the framework's special locations). With
    create, a missing folder is created. FALSE when there is no such folder. */
BOOL SHGetSpecialFolderPathW (HWND owner, juce::String& path, int csidl, BOOL create);

} // namespace auralumen
