#pragma once

#include "platform/com/ComTypes.h"

#include <juce_core/juce_core.h>

#include <memory>

// The Win32 process and shell-folder calls that the video importer and the editor's
// file actions make, over POSIX processes and the framework's special locations.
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
    A child process seen through its process handle.

    The handle stands for the process together with the helpers it starts: the program runs
    as the leader of a process group of its own, as a Windows program runs in a job object,
    and its helpers stay in that group unless they leave it. TerminateProcess ends the whole
    group; so does the end of the program itself, once it is seen, because a helper left
    running would keep the output open that the caller reads to its end.

    A Windows process handle keeps the exit code once the process has ended and can be
    waited on any number of times; so does this one. Not thread-safe: callers on several
    threads serialise the calls, except that reading the output may run alongside the others.
*/
class ProcessHandle
{
public:
    ProcessHandle() = default;

    /** Releases the process without ending it, as closing a Windows process handle does. */
    ~ProcessHandle();

    /** Starts the program named by the first argument with the others, each passed as
        one argument (empty ones are left out). Like process creation on Windows this fails,
        leaving no process, when the program cannot be found (a bare name is looked for on the
        search path) or is not an executable file. streamFlags are juce::ChildProcess's
        wantStdOut and wantStdErr: the streams asked for go into one pipe that the output
        calls read, the others nowhere. A running process held before is released, not ended. */
    bool start (const juce::StringArray& arguments, int streamFlags);

    /** Waits up to timeoutMs (-1: as long as it takes) for output and reads what has come, at
        most numBytes. Returns the number of bytes read, 0 when nothing came in time, and -1
        once every process that held the output has closed it, or without a process. */
    int readProcessOutput (void* destBuffer, int numBytes, int timeoutMs);

private:
    friend DWORD WaitForSingleObject (ProcessHandle&, DWORD);
    friend BOOL GetExitCodeProcess (ProcessHandle&, DWORD*);
    friend BOOL TerminateProcess (ProcessHandle&, UINT);

    bool pollEnded();
    void release();

    int processId = 0;
    int outputPipe = -1;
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
    TerminateProcess has the code given there, one killed by any other signal 128 plus the
    signal's number (never 0, which would read as success). FALSE without a process. */
BOOL GetExitCodeProcess (ProcessHandle& process, DWORD* exitCode);

/** Ends the process and every helper in its group at once. FALSE without a process or when
    it has already ended. */
BOOL TerminateProcess (ProcessHandle& process, UINT exitCode);

/** The full path of the module that holds the given address: the executable, or the
    shared object (a VST3) that was loaded into it. A null module names the process's
    executable. Returns the length of the path, 0 on failure. */
DWORD GetModuleFileNameW (HMODULE module, juce::String& fileName);

/** One of the CSIDL_ folders above (Linux: the framework's special locations). With
    create, a missing folder is created. FALSE when there is no such folder. */
BOOL SHGetSpecialFolderPathW (HWND owner, juce::String& path, int csidl, BOOL create);

} // namespace auralumen
