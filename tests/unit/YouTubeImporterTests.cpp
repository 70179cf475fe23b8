#include "media/YouTubeImporter.h"
#include "ScopedEnvironment.h"
#include "TestTempFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

namespace
{

using auralumen::ImportStatus;
using auralumen::YouTubeImporter;
using auralumen::testing::ScopedEnvironment;

const char* const missingSentence = "The bundled YouTube importer is missing. Repair or reinstall Auralumen.";
const char* const fallbackSentence = "yt-dlp could not download this video. Check permissions, availability, and FFmpeg installation.";

void writeBytes (const juce::File& file, const juce::String& text)
{
    // No line-ending conversion: the scripts and outputs are byte-exact.
    ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
}

bool processIsGone (int pid)
{
    return ::kill (pid, 0) == -1 && errno == ESRCH;
}

/** The state letter and the process group of a process, from /proc; '?' when there is none. */
std::pair<char, int> stateAndGroup (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;

    if (! std::getline (in, line) || line.rfind (')') == std::string::npos)
        return { '?', 0 };

    // pid (name) state ppid pgrp ...: the name may hold spaces and brackets.
    std::istringstream fields (line.substr (line.rfind (')') + 1));
    char state = '?';
    int parent = 0, group = 0;
    fields >> state >> parent >> group;
    return { state, group };
}

/** Ended: gone, or a zombie that only waits to be reaped by whoever adopted it. */
bool processHasEnded (int pid)
{
    const auto state = stateAndGroup (pid).first;
    return state == '?' || state == 'Z' || state == 'X';
}

/** The processes of a process group that have not ended. */
std::vector<int> runningMembersOfGroup (int group)
{
    std::vector<int> members;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();

        if (name.containsOnly ("0123456789") && stateAndGroup (name.getIntValue()).second == group
            && ! processHasEnded (name.getIntValue()))
            members.push_back (name.getIntValue());
    }

    return members;
}

/** Polls until the worker has ended; false if it is still running after 30 s. */
bool waitForWorker (const YouTubeImporter& importer)
{
    for (int i = 0; i < 6000; ++i)
    {
        if (! importer.isRunning())
            return true;

        juce::Thread::sleep (5);
    }

    return ! importer.isRunning();
}

bool waitForFile (const juce::File& file)
{
    for (int i = 0; i < 6000 && file.getSize() == 0; ++i)
        juce::Thread::sleep (5);

    return file.getSize() > 0;
}

juce::File programFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

/** True when no downloader lies where the search looks before the user's own data folder. */
bool noDownloaderInstalledForProgram()
{
    return ! programFolder().getChildFile ("yt-dlp").exists()
        && ! programFolder().getChildFile ("Tools/yt-dlp").exists()
        && ! juce::File ("/opt/Auralumen/Tools/yt-dlp").exists();
}

//==============================================================================
// A temporary folder with a stand-in downloader first on the search path, a home folder
// of its own (the user's application-data folder lies in it) and a download folder.
class YouTubeImporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! noDownloaderInstalledForProgram())
            GTEST_SKIP() << "a downloader is installed beside the test program or in /opt/Auralumen/Tools";

        root = auralumen::test::makeUniqueTempFolder ("auralumen-importer");
        ASSERT_TRUE (root.isDirectory());

        bin = root.getChildFile ("bin");
        home = root.getChildFile ("home");
        ASSERT_TRUE (bin.createDirectory().wasOk());
        ASSERT_TRUE (home.createDirectory().wasOk());
        downloads = root.getChildFile ("Videos").getChildFile ("Auralumen Downloads");

        const auto* oldPath = std::getenv ("PATH");
        const auto searchPath = bin.getFullPathName() + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin");
        pathVariable = std::make_unique<ScopedEnvironment> ("PATH", searchPath.toRawUTF8());
        homeVariable = std::make_unique<ScopedEnvironment> ("HOME", home.getFullPathName().toRawUTF8());
    }

    void TearDown() override
    {
        homeVariable.reset();
        pathVariable.reset();

        if (root != juce::File())
            root.deleteRecursively();
    }

    void useSearchPathOfBinOnly()
    {
        pathVariable.reset();
        pathVariable = std::make_unique<ScopedEnvironment> ("PATH", bin.getFullPathName().toRawUTF8());
    }

    juce::File downloader() const { return bin.getChildFile ("yt-dlp"); }

    void writeDownloader (const juce::String& body)
    {
        writeBytes (downloader(), "#!/bin/bash\n" + body + "\n");
        ASSERT_TRUE (downloader().setExecutePermission (true));
    }

    juce::String quoted (const juce::File& file) const { return "'" + file.getFullPathName() + "'"; }

    ImportStatus runToEnd (YouTubeImporter& importer, const juce::String& url = "https://www.youtube.com/watch?v=abc")
    {
        EXPECT_EQ (importer.start (url, downloads), juce::String());
        EXPECT_TRUE (waitForWorker (importer));
        return importer.getStatus();
    }

    juce::File root, bin, home, downloads;
    std::unique_ptr<ScopedEnvironment> pathVariable, homeVariable;
};

//==============================================================================
TEST (YouTubeImporterHost, JudgesAddressesByTheirHostAlone)
{
    struct Case
    {
        const char* url;
        const char* host;
        bool allowed;
    };

    const Case cases[] = {
        { "https://www.youtube.com/watch?v=abc", "youtube.com", true },
        { "HTTPS://WWW.YOUTUBE.COM/watch?v=abc", "youtube.com", true },
        { "https://youtube.com", "youtube.com", true },
        { "https://m.youtube.com/watch?v=abc", "m.youtube.com", true },
        { "https://music.m.youtube.com/watch?v=abc", "music.m.youtube.com", true },
        { "https://www.www.youtube.com/", "youtube.com", true },
        { "https://youtu.be/abc", "youtu.be", true },
        { "https://www.youtu.be/abc", "youtu.be", true },
        { "https://www.youtube.com:443/watch?v=abc", "youtube.com", true },
        { "https://youtube.com?v=abc", "youtube.com", true },
        { "https://youtube.com#t=10", "youtube.com", true },
        { " \t https://youtu.be/abc \r\n", "youtu.be", true },
        { "https://user@www.youtube.com/watch?v=abc", "youtube.com", true },
        { "http://www.youtube.com/watch?v=abc", "", false },
        { "www.youtube.com/watch?v=abc", "", false },
        { "youtu.be/abc", "", false },
        { "ftp://youtube.com/", "", false },
        { "https:/youtube.com/", "", false },
        { "https://notyoutube.com/watch?v=abc", "notyoutube.com", false },
        { "https://wwwyoutube.com/", "wwwyoutube.com", false },
        { "https://youtube.com.evil.example/", "youtube.com.evil.example", false },
        { "https://evil.example/youtube.com", "evil.example", false },
        { "https://evil.example?youtube.com", "evil.example", false },
        { "https://notyoutu.be/abc", "notyoutu.be", false },
        { "https://www.youtube.com:x@evil.example/", "evil.example", false },
        { "https://youtu.be@evil.example/", "evil.example", false },
        { "https://", "", false },
        { "", "", false },
        // Parsers that read these differently from the check would fetch from evil.example.
        { "https://evil.example\\@youtube.com/", "", false },
        { "https://evil.example\\.youtube.com/", "", false },
        { "https://youtube.com\\@evil.example/", "", false },
        { "https://evil.example youtube.com/", "", false },
        { "https://evil.example\t.youtube.com/", "", false },
        { "https://evil.example\r\n@youtube.com/", "", false },
        { "https://evil.example\x01.youtube.com/", "", false },
        { "https://evil.example;.youtube.com/", "", false },
        { "https://evil.example,.youtube.com/", "", false },
        { "https://evil.example%2F.youtube.com/", "", false },
        { "https://[::1]@youtube.com/", "", false },
        { "https://a@b@youtube.com/", "", false },
        { "https://youtube.com:443x/", "", false },
        { "https://evil.example_.youtube.com/", "", false },
        { "https://m.youtube.com:/watch", "m.youtube.com", true },
        { "https://name:pass%40word@youtu.be/abc", "youtu.be", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        EXPECT_EQ (auralumen::extractUrlHost (c.url), juce::String (c.host));
        EXPECT_EQ (auralumen::isAllowedVideoHost (c.url), c.allowed);
    }

    // No longer than the editor's 2048-character field, not counting white space around it.
    const juce::String start ("https://www.youtube.com/watch?v=");
    const auto address = [&] (int length) { return start + juce::String::repeatedString ("a", length - start.length()); };
    EXPECT_TRUE (auralumen::isAllowedVideoHost (address (2048)));
    EXPECT_TRUE (auralumen::isAllowedVideoHost ("  " + address (2048) + "\n"));
    EXPECT_FALSE (auralumen::isAllowedVideoHost (address (2049)));
    EXPECT_FALSE (auralumen::isAllowedVideoHost (address (100000)));
}

TEST (YouTubeImporterArguments, ListsTheFifteenArgumentsInOrder)
{
    const juce::StringArray expected {
        "/opt/tools/yt-dlp", "--no-playlist", "--no-overwrites", "--windows-filenames", "--trim-filenames", "180",
        "--format", "b[ext=mp4][vcodec^=avc]/b[ext=mp4]/best", "--paths", "/home/u/Videos/Auralumen Downloads",
        "--output", "%(title)s_[%(id)s].%(ext)s", "--print", "after_move:__AURALUMEN_FILE__%(filepath)s",
        "https://youtu.be/abc"
    };

    EXPECT_EQ (auralumen::buildDownloaderArguments ("/opt/tools/yt-dlp", "/home/u/Videos/Auralumen Downloads",
                                                    "  https://youtu.be/abc\n"),
               expected);
}

//==============================================================================
TEST_F (YouTubeImporterTest, EachArgumentReachesTheDownloaderWhole)
{
    const auto argsFile = root.getChildFile ("args");

    // Records its arguments separated by NUL bytes, then saves a file where it was told to.
    writeDownloader ("printf '%s\\0' \"$0\" \"$@\" > " + quoted (argsFile) + "\n"
                     "file=\"$9/Clip_[abc].mp4\"\n"
                     ": > \"$file\"\n"
                     "echo \"[download] Destination: $file\"\n"
                     "printf '__AURALUMEN_FILE__%s\\n' \"$file\"\n"
                     "exit 0");

    const juce::String url ("https://youtu.be/abc?x=\"q\\\"u o\\\\te\\'s'\\");

    YouTubeImporter importer;
    const auto status = runToEnd (importer, "  " + url + " \t");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (argsFile.loadFileAsData (bytes));

    juce::StringArray received;
    const auto* data = static_cast<const char*> (bytes.getData());

    for (size_t start = 0, i = 0; i < bytes.getSize(); ++i)
    {
        if (data[i] == 0)
        {
            received.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
            start = i + 1;
        }
    }

    auto expected = auralumen::buildDownloaderArguments ("yt-dlp", downloads.getFullPathName(), url);
    ASSERT_EQ (received.size(), 15);
    ASSERT_EQ (expected.size(), 15);

    // The downloader was found on the search path; a script sees its own path first.
    EXPECT_EQ (received[0], downloader().getFullPathName());

    for (int i = 1; i < 15; ++i)
        EXPECT_EQ (received[i], expected[i]) << "argument " << (i + 1);

    EXPECT_EQ (received[9], downloads.getFullPathName());
    EXPECT_EQ (received[14], url);

    const auto clip = downloads.getChildFile ("Clip_[abc].mp4");
    EXPECT_EQ (status.state, 2);
    EXPECT_EQ (status.message, "YouTube video downloaded and loaded: Clip_[abc].mp4");
    EXPECT_EQ (status.filePath, clip.getFullPathName());
}

TEST_F (YouTubeImporterTest, ReportsTheDownloadedFileOrTheFailureFromOutputAndExitCode)
{
    ASSERT_TRUE (downloads.createDirectory().wasOk());
    const auto fileA = downloads.getChildFile ("First_[a].mp4");
    const auto fileB = downloads.getChildFile ("Second_[b].mp4");
    ASSERT_TRUE (fileA.replaceWithText ("a"));
    ASSERT_TRUE (fileB.replaceWithText ("b"));
    const auto missing = downloads.getChildFile ("Gone_[c].mp4").getFullPathName();

    struct Case
    {
        const char* name;
        const char* output; // {A}, {B}, {MISSING} and {FOLDER} stand for paths
        const char* ending; // shell commands after the output
        int state;
        const char* message; // for state 4; null for the fallback sentence
        const char* file;    // "A" or "B" for state 2
    };

    const Case cases[] = {
        { "last of two existing files wins", "__AURALUMEN_FILE__{A}\n__AURALUMEN_FILE__{B}\n", "exit 0", 2, nullptr, "B" },
        { "missing file passed over", "__AURALUMEN_FILE__{A}\n__AURALUMEN_FILE__{MISSING}\n", "exit 0", 2, nullptr, "A" },
        { "marker inside a line, CR LF and white space", "[info] x\r\n[x] __AURALUMEN_FILE__  {A} \t\r\n", "exit 0", 2, nullptr, "A" },
        { "a lone CR ends a line", "__AURALUMEN_FILE__{B}\r__AURALUMEN_FILE__{MISSING}", "exit 0", 2, nullptr, "B" },
        { "a folder is not a file", "__AURALUMEN_FILE__{FOLDER}\n", "exit 0", 4, "__AURALUMEN_FILE__{FOLDER}", nullptr },
        { "exit 0 without a marker", "[download] 100% of 1.00MiB\nDone\n", "exit 0", 4, "[download] 100% of 1.00MiB", nullptr },
        { "non-zero exit with a file", "__AURALUMEN_FILE__{A}\nERROR: Postprocessing: Conversion failed!\n", "exit 1", 4,
          "ERROR: Postprocessing: Conversion failed!", nullptr },
        { "later of two ERROR lines, trimmed", "WARNING: w\nERROR: first\r\nmore\nERROR:   second problem \t\r\nafter\n", "exit 1", 4,
          "ERROR:   second problem", nullptr },
        { "error on standard error", "[youtube] abc: Downloading webpage\n",
          "echo 'ERROR: [youtube] abc: Private video' >&2\nexit 1", 4, "ERROR: [youtube] abc: Private video", nullptr },
        { "first line without ERROR", "  Usage: yt-dlp [OPTIONS] URL  \nsecond line\n", "exit 2", 4, "Usage: yt-dlp [OPTIONS] URL", nullptr },
        { "empty output", "", "exit 1", 4, nullptr, nullptr },
        { "empty first line", "\nsomething\n", "exit 1", 4, nullptr, nullptr },
        // The output closes before the process ends; the code is read after the end.
        { "success after the output has closed", "__AURALUMEN_FILE__{A}\n", "exec >&- 2>&-\nsleep 0.3\nexit 0", 2, nullptr, "A" },
        { "failure after the output has closed", "__AURALUMEN_FILE__{A}\n", "exec >&- 2>&-\nsleep 0.3\nexit 3", 4,
          "__AURALUMEN_FILE__{A}", nullptr },
        // A crash is no success, whatever the downloader printed before it.
        { "killed by a signal after the marker", "__AURALUMEN_FILE__{A}\n", "kill -SEGV $$", 4,
          "__AURALUMEN_FILE__{A}", nullptr },
    };

    const auto substitute = [&] (juce::String text)
    {
        return text.replace ("{A}", fileA.getFullPathName())
                   .replace ("{B}", fileB.getFullPathName())
                   .replace ("{MISSING}", missing)
                   .replace ("{FOLDER}", downloads.getFullPathName());
    };

    const auto outputFile = root.getChildFile ("output");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (outputFile, substitute (c.output));
        writeDownloader ("cat " + quoted (outputFile) + "\n" + c.ending);

        YouTubeImporter importer;
        const auto status = runToEnd (importer);

        EXPECT_EQ (status.state, c.state);

        if (c.state == 2)
        {
            const auto& file = juce::String (c.file) == "A" ? fileA : fileB;
            EXPECT_EQ (status.filePath, file.getFullPathName());
            EXPECT_EQ (status.message, "YouTube video downloaded and loaded: " + file.getFileName());
        }
        else
        {
            EXPECT_EQ (status.filePath, juce::String());
            EXPECT_EQ (status.message, c.message != nullptr ? substitute (c.message) : juce::String (fallbackSentence));
        }
    }
}

TEST_F (YouTubeImporterTest, ADownloaderThatCannotBeStartedIsReportedMissing)
{
    useSearchPathOfBinOnly();

    struct Case
    {
        const char* name;
        std::function<void()> prepare;
    };

    const Case cases[] = {
        { "nowhere", [] {} },
        { "not executable", [this] { writeBytes (downloader(), "#!/bin/bash\nexit 0\n"); downloader().setExecutePermission (false); } },
        { "a folder", [this] { downloader().deleteFile(); downloader().createDirectory(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();

        YouTubeImporter importer;
        const auto status = runToEnd (importer);

        EXPECT_EQ (status.state, 4);
        EXPECT_EQ (status.message, missingSentence);
        EXPECT_EQ (status.filePath, juce::String());
    }
}

TEST_F (YouTubeImporterTest, LooksForTheDownloaderBesideTheProgramThenInTheDataFoldersThenOnThePath)
{
    EXPECT_EQ (auralumen::findDownloaderTool(), "yt-dlp");

    // The user's application-data folder; a folder of that name does not count.
    const auto userTool = home.getChildFile (".config/Auralumen/Tools/yt-dlp");
    ASSERT_TRUE (userTool.createDirectory().wasOk());
    EXPECT_EQ (auralumen::findDownloaderTool(), "yt-dlp");
    ASSERT_TRUE (userTool.deleteFile());
    writeBytes (userTool, "#!/bin/bash\n");
    EXPECT_EQ (auralumen::findDownloaderTool(), userTool.getFullPathName());

    // Beside the module, in its Tools folder and then in the folder itself. A folder of our
    // own stands for the module's, so that tests running at the same time never see these.
    const auto moduleFolder = root.getChildFile ("module");
    const auto toolsTool = moduleFolder.getChildFile ("Tools").getChildFile ("yt-dlp");
    const auto besideTool = moduleFolder.getChildFile ("yt-dlp");
    ASSERT_TRUE (toolsTool.getParentDirectory().createDirectory().wasOk());

    EXPECT_EQ (auralumen::findDownloaderTool (moduleFolder), userTool.getFullPathName());
    writeBytes (toolsTool, "#!/bin/bash\n");
    EXPECT_EQ (auralumen::findDownloaderTool (moduleFolder), toolsTool.getFullPathName());
    writeBytes (besideTool, "#!/bin/bash\n");
    EXPECT_EQ (auralumen::findDownloaderTool (moduleFolder), besideTool.getFullPathName());

    // The module's own folder is where the search begins.
    juce::String modulePath;
    ASSERT_GT (auralumen::GetModuleFileNameW (nullptr, modulePath), 0u);
    EXPECT_TRUE (juce::File (modulePath).existsAsFile());
}

TEST_F (YouTubeImporterTest, RefusedStartsChangeNothing)
{
    YouTubeImporter importer;

    EXPECT_EQ (importer.start ("http://www.youtube.com/watch?v=abc", downloads),
               "Enter a secure YouTube video address (https://www.youtube.com/... or https://youtu.be/...).");
    EXPECT_FALSE (downloads.exists());

    const auto blocker = root.getChildFile ("Videos");
    writeBytes (blocker, "a file where the folder would go");
    EXPECT_EQ (importer.start ("https://youtu.be/abc", downloads), "The YouTube download folder could not be created.");

    EXPECT_FALSE (importer.isRunning());
    const auto status = importer.getStatus();
    EXPECT_EQ (status.state, 0);
    EXPECT_EQ (status.message, juce::String());
    EXPECT_EQ (status.filePath, juce::String());
}

TEST_F (YouTubeImporterTest, AStartWhileRunningIsRefusedAndAcceptedAgainAfterTheEnd)
{
    const auto pidFile = root.getChildFile ("pid");
    writeDownloader ("echo $$ > " + quoted (pidFile) + "\nexec sleep 60");

    YouTubeImporter importer;
    ASSERT_EQ (importer.start ("https://youtu.be/abc", downloads), juce::String());
    ASSERT_TRUE (waitForFile (pidFile));

    EXPECT_EQ (importer.start ("https://youtu.be/other", downloads), "A YouTube import is already running.");
    EXPECT_TRUE (importer.isRunning());
    EXPECT_EQ (importer.getStatus().state, 1);
    EXPECT_EQ (importer.getStatus().message, "Starting authorized YouTube import...");

    importer.cancel();
    ASSERT_TRUE (waitForWorker (importer));
    EXPECT_EQ (importer.getStatus().state, 3);
    EXPECT_EQ (importer.getStatus().message, "YouTube import cancelled.");
    EXPECT_TRUE (processIsGone (pidFile.loadFileAsString().trim().getIntValue()));

    writeDownloader ("f=\"$9/Again_[x].mp4\"\n: > \"$f\"\necho \"__AURALUMEN_FILE__$f\"");
    const auto status = runToEnd (importer);
    EXPECT_EQ (status.state, 2);
    EXPECT_EQ (status.filePath, downloads.getChildFile ("Again_[x].mp4").getFullPathName());
}

TEST_F (YouTubeImporterTest, DestroyingTheImporterEndsALongDownload)
{
    const auto pidFile = root.getChildFile ("pid");
    writeDownloader ("echo $$ > " + quoted (pidFile) + "\necho '[download] Destination: long.mp4'\nexec sleep 60");

    auto importer = std::make_unique<YouTubeImporter>();
    ASSERT_EQ (importer->start ("https://www.youtube.com/watch?v=long", downloads), juce::String());
    ASSERT_TRUE (waitForFile (pidFile));
    const auto pid = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);

    // The worker must have ended (and reaped the downloader) for the process to be gone:
    // a worker still blocked after the time-out would leave the downloader sleeping.
    importer.reset();
    EXPECT_TRUE (processIsGone (pid));
}

TEST_F (YouTubeImporterTest, HelpersThatKeepTheOutputOpenEndWithTheDownload)
{
    // yt-dlp starts helpers for merging and post-processing; one that is still running holds
    // the output open after the downloader itself has gone. Cancelling, destroying the
    // importer and the downloader's own end must each end the helpers too, and the worker must
    // end well inside the 5 s that destruction waits for it.
    const auto pidFile = root.getChildFile ("pid");
    const auto helperFile = root.getChildFile ("helper");

    enum class Ending { cancel, destroy, downloaderExits };

    const struct { const char* name; Ending ending; const char* script; int state; } cases[] = {
        { "cancelled", Ending::cancel, "wait", 3 },
        { "destroyed", Ending::destroy, "wait", 0 },
        { "the downloader exits", Ending::downloaderExits,
          "f=\"$9/Done_[d].mp4\"\n: > \"$f\"\necho \"__AURALUMEN_FILE__$f\"\nexit 0", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        pidFile.deleteFile();
        helperFile.deleteFile();
        writeDownloader ("echo $$ > " + quoted (pidFile) + "\n"
                         "sleep 60 &\n"
                         "echo $! > " + quoted (helperFile) + "\n"
                         "echo '[download] Destination: long.mp4'\n"
                         + c.script);

        auto importer = std::make_unique<YouTubeImporter>();
        ASSERT_EQ (importer->start ("https://youtu.be/abc", downloads), juce::String());
        ASSERT_TRUE (waitForFile (pidFile));
        ASSERT_TRUE (waitForFile (helperFile));
        const auto pid = pidFile.loadFileAsString().trim().getIntValue();
        const auto helper = helperFile.loadFileAsString().trim().getIntValue();
        ASSERT_GT (pid, 0);
        ASSERT_GT (helper, 0);

        // The downloader leads a process group of its own, which its helpers join.
        EXPECT_EQ (stateAndGroup (pid).second, pid);
        EXPECT_EQ (stateAndGroup (helper).second, pid);

        const auto before = std::chrono::steady_clock::now();

        if (c.ending == Ending::cancel)
            importer->cancel();

        if (c.ending == Ending::destroy)
            importer.reset();
        else
            ASSERT_TRUE (waitForWorker (*importer));

        EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::milliseconds (2500));

        if (importer != nullptr)
        {
            EXPECT_EQ (importer->getStatus().state, c.state) << importer->getStatus().message;
        }

        // The downloader has been reaped; a killed helper ends as soon as it is scheduled, which
        // a busy machine may take a while to do (an unkilled one would sleep on for a minute).
        EXPECT_TRUE (processIsGone (pid));

        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;

        while (! (processHasEnded (helper) && runningMembersOfGroup (pid).empty()) && juce::Time::getMillisecondCounter() < giveUp)
            juce::Thread::sleep (5);

        EXPECT_TRUE (processHasEnded (helper));
        EXPECT_TRUE (runningMembersOfGroup (pid).empty());
    }
}

TEST_F (YouTubeImporterTest, ACancelRightAfterTheStartStopsTheDownload)
{
    // Whether the cancel comes before or after the worker has started the downloader,
    // the run ends at once as cancelled and leaves no downloader behind.
    const auto pidFile = root.getChildFile ("pids");
    writeDownloader ("echo $$ >> " + quoted (pidFile) + "\nexec sleep 60");

    YouTubeImporter importer;

    for (int attempt = 0; attempt < 5; ++attempt)
    {
        SCOPED_TRACE (attempt);
        ASSERT_EQ (importer.start ("https://youtu.be/abc", downloads), juce::String());

        if (attempt % 2 == 1)
            juce::Thread::sleep (attempt);

        importer.cancel();
        ASSERT_TRUE (waitForWorker (importer));
        EXPECT_EQ (importer.getStatus().state, 3);
    }

    juce::StringArray pids;
    pids.addLines (pidFile.loadFileAsString());
    pids.removeEmptyStrings();

    for (const auto& pid : pids)
        EXPECT_TRUE (processIsGone (pid.getIntValue())) << pid;
}

} // namespace
