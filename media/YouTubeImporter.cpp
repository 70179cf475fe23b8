#include "media/YouTubeImporter.h"

namespace auralumen
{

namespace
{

const char* const fileMarker = "__AURALUMEN_FILE__";

constexpr int maxAddressLength = 2048;

#if JUCE_WINDOWS
const char* const downloaderFileName = "yt-dlp.exe";
#else
const char* const downloaderFileName = "yt-dlp";
#endif

// Any address inside this module names it for GetModuleFileNameW.
const char moduleAnchor = 0;

juce::String describeFailure (const juce::String& output)
{
    const auto errorStart = output.lastIndexOf ("ERROR:");
    auto text = errorStart >= 0 ? output.substring (errorStart) : output;

    const auto lineEnd = text.indexOfChar ('\n');

    if (lineEnd >= 0)
        text = text.substring (0, lineEnd);

    text = text.trim();

    if (text.isEmpty())
        return "yt-dlp could not download this video. Check permissions, availability, and FFmpeg installation.";

    return text;
}

bool namesExistingFile (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::getCurrentWorkingDirectory().getChildFile (path).existsAsFile();
}

} // namespace

//==============================================================================
YouTubeImporter::YouTubeImporter()
    : juce::Thread ("Auralumen YouTube Import")
{
}

YouTubeImporter::~YouTubeImporter()
{
    cancel();
    stopThread (5000);
}

juce::String YouTubeImporter::start (const juce::String& newUrl, const juce::File& newFolder)
{
    if (isThreadRunning())
        return "A YouTube import is already running.";

    if (! isAllowedVideoHost (newUrl))
        return "Enter a secure YouTube video address (https://www.youtube.com/... or https://youtu.be/...).";

    if (! newFolder.createDirectory().wasOk())
        return "The YouTube download folder could not be created.";

    {
        const juce::ScopedLock sl (lock);
        url = newUrl.trim();
        folder = newFolder;
        status = { 1, "Starting authorized YouTube import...", {} };
    }

    startThread (juce::Thread::Priority::low);
    return {};
}

void YouTubeImporter::run()
{
    juce::String address;
    juce::File downloadFolder;

    {
        const juce::ScopedLock sl (lock);
        address = url;
        downloadFolder = folder;
    }

    const auto tool = findDownloaderTool();
    const auto arguments = buildDownloaderArguments (tool, downloadFolder.getFullPathName(), address);

    bool cancelledBeforeStart = false;
    bool started = false;

    {
        // cancel() takes the same lock: it either comes first and no downloader is started,
        // or it finds this one and terminates it.
        const juce::ScopedLock sl (lock);
        cancelledBeforeStart = threadShouldExit();

        if (! cancelledBeforeStart)
            started = childProcess.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    }

    if (cancelledBeforeStart)
    {
        publishStatus (3, "YouTube import cancelled.", {});
        return;
    }

    if (! started)
    {
        publishStatus (4, "The bundled YouTube importer is missing. Repair or reinstall Auralumen.", {});
        return;
    }

    // The output is read a piece at a time, so that an exit request is seen while the
    // downloader runs. Between pieces its end is looked for: seeing it ends the helpers that
    // it left running, which would otherwise keep the output open.
    juce::MemoryOutputStream collected;
    char buffer[4096];

    while (! threadShouldExit())
    {
        const int bytesRead = childProcess.readProcessOutput (buffer, (int) sizeof (buffer), 50);

        if (bytesRead < 0)
            break;

        if (bytesRead > 0)
        {
            collected.write (buffer, (size_t) bytesRead);
            continue;
        }

        const juce::ScopedLock sl (lock);
        WaitForSingleObject (childProcess, 0);
    }

    const auto output = collected.toString();

    // The output can close a moment before the process has ended, and its exit code is
    // only known after the end. Polled a step at a time under the lock: a wait that held
    // the lock would shut out cancel(), which ends a process that keeps running. An exit
    // request that did not come through cancel() ends the download here.
    DWORD code = STILL_ACTIVE;

    for (;;)
    {
        {
            const juce::ScopedLock sl (lock);

            if (WaitForSingleObject (childProcess, 0) == WAIT_OBJECT_0)
            {
                GetExitCodeProcess (childProcess, &code);
                break;
            }

            if (threadShouldExit())
                TerminateProcess (childProcess, 0);
        }

        juce::Thread::sleep (5);
    }

    if (threadShouldExit())
    {
        publishStatus (3, "YouTube import cancelled.", {});
        return;
    }

    const auto file = findDownloadedFile (output);

    if (code == 0 && namesExistingFile (file))
    {
        publishStatus (2, "YouTube video downloaded and loaded: " + juce::File (file).getFileName(), file);
        return;
    }

    publishStatus (4, describeFailure (output), {});
}

void YouTubeImporter::cancel()
{
    const juce::ScopedLock sl (lock);
    signalThreadShouldExit();

    // Ending the downloader and its helpers closes the output; the worker also sees the
    // request between the pieces it reads.
    if (WaitForSingleObject (childProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess (childProcess, 0);
}

ImportStatus YouTubeImporter::getStatus() const
{
    const juce::ScopedLock sl (lock);
    return status;
}

bool YouTubeImporter::isRunning() const
{
    return isThreadRunning();
}

void YouTubeImporter::publishStatus (std::uint8_t state, juce::String message, juce::String filePath)
{
    const juce::ScopedLock sl (lock);
    status.state = state;
    status.message = std::move (message);
    status.filePath = std::move (filePath);
}

//==============================================================================
juce::String extractUrlHost (const juce::String& address)
{
    auto text = address.trim();

    if (! text.startsWithIgnoreCase ("https://"))
        return {};

    text = text.substring (8);

    for (const auto* end : { "/", "?", "#" })
    {
        const auto index = text.indexOf (end);

        if (index >= 0)
            text = text.substring (0, index);
    }

    // What remains is the authority, and only plain characters may stand in it: URL parsers
    // disagree about a backslash (a path separator to some), white space, control characters
    // and the other delimiters, and one that reads the host differently from this check could
    // reach any site. User information takes at most one '@'.
    const auto isPlain = [] (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c == ':' || c == '@';
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isPlain (*p))
            return {};

    // User information before the host ("name:password@") is not the host.
    const auto at = text.lastIndexOfChar ('@');

    if (at >= 0)
    {
        if (text.indexOfChar ('@') != at)
            return {};

        text = text.substring (at + 1);
    }

    const auto colon = text.indexOfChar (':');

    if (colon >= 0)
    {
        if (! text.substring (colon + 1).containsOnly ("0123456789"))
            return {};

        text = text.substring (0, colon);
    }

    // A host name holds letters, digits, hyphens and dots only.
    if (! text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-."))
        return {};

    text = text.toLowerCase();

    while (text.startsWith ("www."))
        text = text.substring (4);

    return text;
}

bool isAllowedVideoHost (const juce::String& address)
{
    // No longer than the editor's address field holds.
    if (address.trim().length() > maxAddressLength)
        return false;

    const auto host = extractUrlHost (address);
    return host == "youtube.com" || host.endsWith (".youtube.com") || host == "youtu.be";
}

juce::String findDownloaderTool()
{
    juce::String modulePath;
    const auto moduleFolder = GetModuleFileNameW (&moduleAnchor, modulePath) > 0
                                  ? juce::File (modulePath).getParentDirectory()
                                  : juce::File();
    return findDownloaderTool (moduleFolder);
}

juce::String findDownloaderTool (const juce::File& moduleFolder)
{
    const auto isCandidate = [] (const juce::File& file) { return file != juce::File() && file.existsAsFile(); };

    if (moduleFolder != juce::File())
    {
        for (const auto& candidate : { moduleFolder.getChildFile (downloaderFileName),
                                       moduleFolder.getChildFile ("Tools").getChildFile (downloaderFileName) })
            if (isCandidate (candidate))
                return candidate.getFullPathName();
    }

    for (const auto csidl : { CSIDL_COMMON_APPDATA, CSIDL_APPDATA })
    {
        juce::String dataPath;

        if (SHGetSpecialFolderPathW (nullptr, dataPath, csidl, 0) == 0 || dataPath.isEmpty())
            continue;

        const auto candidate = juce::File (dataPath).getChildFile ("Auralumen").getChildFile ("Tools").getChildFile (downloaderFileName);

        if (isCandidate (candidate))
            return candidate.getFullPathName();
    }

    return "yt-dlp";
}

juce::StringArray buildDownloaderArguments (const juce::String& toolPath,
                                            const juce::String& folderPath,
                                            const juce::String& address)
{
    return { toolPath,
             "--no-playlist",
             "--no-overwrites",
             "--windows-filenames",
             "--trim-filenames",
             "180",
             "--format",
             "b[ext=mp4][vcodec^=avc]/b[ext=mp4]/best",
             "--paths",
             folderPath,
             "--output",
             "%(title)s_[%(id)s].%(ext)s",
             "--print",
             juce::String ("after_move:") + fileMarker + "%(filepath)s",
             address.trim() };
}

juce::String findDownloadedFile (const juce::String& output)
{
    // Lines end at a line feed, a carriage return, or both together.
    juce::StringArray lines;
    auto p = output.getCharPointer();
    auto lineStart = p;

    for (;;)
    {
        const auto c = *p;

        if (c == 0 || c == '\n' || c == '\r')
        {
            lines.add (juce::String (lineStart, p));

            if (c == 0)
                break;

            ++p;

            if (c == '\r' && *p == '\n')
                ++p;

            lineStart = p;
            continue;
        }

        ++p;
    }

    const juce::String marker (fileMarker);

    for (int i = lines.size(); --i >= 0;)
    {
        const auto index = lines[i].indexOf (marker);

        if (index < 0)
            continue;

        const auto path = lines[i].substring (index + marker.length()).trim();

        if (namesExistingFile (path))
            return juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
    }

    return {};
}

} // namespace auralumen
