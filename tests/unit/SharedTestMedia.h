#pragma once

// Media files that the ffmpeg command makes for tests, made once per build and shared by every
// test process. Each test case runs as a process of its own, many at a time, so a file that a
// suite makes in its set-up would otherwise be encoded again for every case.

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace auralumen::test
{

/** Holds an exclusive lock on a lock file (created if needed) while it exists. */
class ScopedLockFile
{
public:
    explicit ScopedLockFile (const juce::File& file)
        : descriptor (::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (descriptor >= 0)
            while (::flock (descriptor, LOCK_EX) != 0 && errno == EINTR) {}
    }

    ~ScopedLockFile()
    {
        if (descriptor >= 0)
            ::close (descriptor);   // releases the lock
    }

    ScopedLockFile (const ScopedLockFile&) = delete;
    ScopedLockFile& operator= (const ScopedLockFile&) = delete;

private:
    int descriptor;
};

/** Runs ffmpeg (quiet, overwriting) with these arguments; true when it exited with 0. Its
    messages go to *output. */
inline bool runFfmpeg (const juce::StringArray& arguments, juce::String* output = nullptr, int timeoutMs = 180000)
{
    juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
    command.addArray (arguments);
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    const auto text = process.readAllProcessOutput();

    if (output != nullptr)
        *output = text;

    return process.waitForProcessToFinish (timeoutMs) && process.getExitCode() == 0;
}

/** The file that ffmpeg makes from these arguments (everything before the output file, whose
    name ends like `name`), made by the first test process that asks and then only read: a test
    that changes a file works on a copy. A file that does not exist when ffmpeg failed; *output
    then holds its messages. */
inline juce::File sharedMedia (const juce::String& name, const juce::StringArray& arguments, juce::String* output = nullptr)
{
    const juce::File folder (AURALUMEN_TEST_MEDIA_DIR);
    folder.createDirectory();

    // The arguments name the file, so that a changed recipe makes a new one.
    const auto key = juce::File::createLegalFileName (name).upToLastOccurrenceOf (".", false, false) + "-"
                   + juce::String::toHexString (arguments.joinIntoString ("\n").hashCode64());
    const auto extension = name.fromLastOccurrenceOf (".", true, false);
    const auto file = folder.getChildFile (key + extension);

    const ScopedLockFile lock (folder.getChildFile (key + ".lock"));

    if (file.existsAsFile())
        return file;

    // Written under a name of its own and renamed when complete, so that no reader ever sees
    // half a file, even after a run that was killed.
    const auto partial = folder.getChildFile (key + "-partial" + extension);
    auto command = arguments;
    command.add (partial.getFullPathName());

    if (runFfmpeg (command, output) && partial.moveFileTo (file))
        return file;

    partial.deleteFile();
    return {};
}

} // namespace auralumen::test
