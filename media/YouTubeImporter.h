#pragma once

#include "platform/win32/ProcessAndFolders.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace auralumen
{

/** The importer's published state, copied by value. */
struct ImportStatus
{
    /** 0 idle, 1 running, 2 downloaded (and to be loaded), 3 cancelled, 4 failed. */
    std::uint8_t state = 0;
    juce::String message;
    /** Full path of the downloaded file in state 2, otherwise empty. */
    juce::String filePath;
};

//==============================================================================
/**
    Downloads one video that the user owns or may use, with the external downloader
    yt-dlp run as a child process on a low-priority worker thread, and publishes a
    status record that the editor polls.
*/
class YouTubeImporter : public juce::Thread
{
public:
    YouTubeImporter();

    /** Terminates a running downloader and waits up to 5000 ms for the worker. */
    ~YouTubeImporter() override;

    /** Checks the address, creates the folder and starts the download. Returns an empty
        string when started, else the sentence that says why not. Message thread. */
    juce::String start (const juce::String& url, const juce::File& folder);

    void run() override;

    /** Asks the worker to exit and terminates a downloader that is still running, with the
        helpers it has started. */
    void cancel();

    ImportStatus getStatus() const;

    /** True from the start of the worker until its run has returned. */
    bool isRunning() const;

    void publishStatus (std::uint8_t state, juce::String message, juce::String filePath);

private:
    // Guards url, folder and status, and every call on childProcess but the reads of its
    // output, so that a cancel either comes before the downloader is started (which then is
    // not) or finds it running and ends it with its helpers.
    juce::CriticalSection lock;
    juce::String url;
    juce::File folder;
    ImportStatus status;
    ProcessHandle childProcess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (YouTubeImporter)
};

//==============================================================================
/** The host of a secure web address in lower case without leading "www." labels, or
    empty when the address does not begin with "https://" or its authority holds anything
    but a host name, a numeric port and plain user information (a backslash, white space,
    control characters, other delimiters, a second '@'). */
juce::String extractUrlHost (const juce::String& url);

/** True for youtube.com, any of its subdomains, and youtu.be, in an address of at most 2048
    characters (the editor's field) around which white space is ignored. */
bool isAllowedVideoHost (const juce::String& url);

/** The downloader beside the program's module, in "Tools" beside it, or in
    "Auralumen/Tools" of the common and then the user application-data folders;
    else the bare name, to be found on the search path. */
juce::String findDownloaderTool();

/** The same search with the module's folder given (an empty file skips that step). */
juce::String findDownloaderTool (const juce::File& moduleFolder);

/** The downloader's whole command line, one argument per entry, the program first. */
juce::StringArray buildDownloaderArguments (const juce::String& toolPath,
                                            const juce::String& folderPath,
                                            const juce::String& url);

/** The file named by the last marker line of the output that names an existing file,
    or empty. */
juce::String findDownloadedFile (const juce::String& output);

} // namespace auralumen
