/*
 * Checks MFCreateFile byte streams against Windows file semantics. The fixture starts Media
 * Foundation and provides a fresh temporary folder for each test. One test shows how each open
 * mode treats an existing or a missing file. Another shows that exclusive creation refuses a
 * dangling link, a folder and a missing parent, without creating the link's target. A third shows
 * that reads, writes and seeks share one position, gaps read as zeros, Close makes later calls
 * fail with MF_E_SHUTDOWN, and access modes limit what a stream may do. The last test shows that
 * creation fails before startup.
 */
#include "MFTestMedia.h"

#include "platform/mediafoundation/ScopedMediaFoundation.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace auralumen;
using namespace auralumen::mftest;

namespace
{

class MFByteStream : public ::testing::Test
{
protected:
    HRESULT open (const juce::File& file, MF_FILE_ACCESSMODE access, MF_FILE_OPENMODE mode, ComPtr<IMFByteStream>& stream)
    {
        // ReleaseAndGetAddressOf drops any stream the pointer still held, so one ComPtr can be
        // reused across opens. widePath supplies the wide path that MFCreateFile takes.
        return MFCreateFile (access, mode, MF_FILEFLAGS_NONE, widePath (file.getFullPathName()), stream.ReleaseAndGetAddressOf());
    }

    // Members are destroyed in reverse order, so the folder goes before Media Foundation is shut
    // down.
    ScopedMediaFoundation mediaFoundation;
    TempFolder folder { "auralumen-mf-bytestream" };
};

juce::String readAll (IMFByteStream& stream)
{
    // At most 63 bytes are read from position 0. juce::String (text, got) stops at got bytes or at
    // the first zero byte, whichever comes first.
    char text[64] {};
    ULONG got = 0;
    EXPECT_EQ (stream.SetCurrentPosition (0), S_OK);
    EXPECT_EQ (stream.Read (reinterpret_cast<BYTE*> (text), sizeof (text) - 1, &got), S_OK);
    return juce::String (text, got);
}

} // namespace

//==============================================================================
TEST_F (MFByteStream, OpenModesTreatAnExistingFileAsWindowsDoes)
{
    const HRESULT exists = HRESULT_FROM_WIN32 (ERROR_FILE_EXISTS);
    const HRESULT notFound = HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND);

    // Each row gives the mode's result on a file holding "theirs", what a read then returns and
    // where the position starts, and the result when the file is missing.
    const struct
    {
        MF_FILE_OPENMODE mode;
        HRESULT onExisting;
        const char* contentAfter;   // of the existing file, as read through the stream
        QWORD positionAfter;
        HRESULT onMissing;
    } cases[] = {
        { MF_OPENMODE_FAIL_IF_NOT_EXIST, S_OK, "theirs", 0, notFound },
        { MF_OPENMODE_FAIL_IF_EXIST, exists, nullptr, 0, S_OK },
        { MF_OPENMODE_RESET_IF_EXIST, S_OK, "", 0, S_OK },
        { MF_OPENMODE_APPEND_IF_EXIST, S_OK, "theirs", 6, S_OK },
        { MF_OPENMODE_DELETE_IF_EXIST, S_OK, "", 0, S_OK },
    };

    // The same two files are reused for every mode, so each iteration first restores the existing
    // file's content and deletes the missing one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.mode);
        const auto existing = folder.file ("existing.bin");
        // The existing file is rewritten each time, because the reset and delete modes empty it.
        ASSERT_TRUE (existing.replaceWithText ("theirs"));

        ComPtr<IMFByteStream> stream;
        EXPECT_EQ (open (existing, MF_ACCESSMODE_READWRITE, c.mode, stream), c.onExisting);

        if (SUCCEEDED (c.onExisting))
        {
            ASSERT_NE (stream, nullptr);
            QWORD position = 99;
            EXPECT_EQ (stream->GetCurrentPosition (&position), S_OK);
            // The append mode starts at 6, the length of "theirs"; readAll still sees the whole
            // file because it seeks to 0 first.
            EXPECT_EQ (position, c.positionAfter);
            EXPECT_EQ (readAll (*stream.Get()), c.contentAfter);
        }
        else
        {
            // A refused open leaves the pointer null and the existing content untouched.
            EXPECT_EQ (stream, nullptr);
            EXPECT_EQ (existing.loadFileAsString(), "theirs");
        }

        const auto missing = folder.file ("missing.bin");
        // An earlier mode's open may have created missing.bin, so it is removed before each
        // attempt.
        missing.deleteFile();
        EXPECT_EQ (open (missing, MF_ACCESSMODE_READWRITE, c.mode, stream), c.onMissing);
        // Every mode that succeeds on a missing file must also create it.
        EXPECT_EQ (missing.existsAsFile(), SUCCEEDED (c.onMissing));
    }
}

TEST_F (MFByteStream, ExclusiveCreationRefusesAnythingAtThePath)
{
    const auto theirs = folder.file ("theirs.mp4");
    const auto link = folder.file ("link.mp4");
    // The link points at theirs.mp4, which is never created, so the link dangles.
    ASSERT_EQ (::symlink (theirs.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (folder.file ("a folder.mp4").createDirectory().wasOk());

    const struct { const char* name; juce::File file; HRESULT expected; } cases[] = {
        { "a link to a file yet to be written", link, HRESULT_FROM_WIN32 (ERROR_FILE_EXISTS) },
        { "a folder", folder.file ("a folder.mp4"), HRESULT_FROM_WIN32 (ERROR_FILE_EXISTS) },
        { "in a missing folder", folder.file ("missing").getChildFile ("out.mp4"), HRESULT_FROM_WIN32 (ERROR_PATH_NOT_FOUND) },
    };

    for (const auto& c : cases)
    {
        ComPtr<IMFByteStream> stream;
        EXPECT_EQ (open (c.file, MF_ACCESSMODE_WRITE, MF_OPENMODE_FAIL_IF_EXIST, stream), c.expected) << c.name;
        EXPECT_EQ (stream, nullptr) << c.name;
    }

    // Refusing the dangling link must not create its target through it, and the link itself must
    // remain.
    EXPECT_FALSE (theirs.exists());
    EXPECT_TRUE (link.isSymbolicLink());
}

TEST_F (MFByteStream, ReadsWritesAndSeeksAtOneCurrentPosition)
{
    const auto file = folder.file ("data.bin");
    ComPtr<IMFByteStream> stream;
    ASSERT_EQ (open (file, MF_ACCESSMODE_READWRITE, MF_OPENMODE_FAIL_IF_EXIST, stream), S_OK);

    DWORD capabilities = 0;
    EXPECT_EQ (stream->GetCapabilities (&capabilities), S_OK);
    // Read-write access reports exactly these three flags.
    EXPECT_EQ (capabilities, MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_WRITABLE | MFBYTESTREAM_IS_SEEKABLE);

    ULONG done = 0;
    EXPECT_EQ (stream->Write (reinterpret_cast<const BYTE*> ("hello world"), 11, &done), S_OK);
    EXPECT_EQ (done, 11u);

    QWORD position = 0;
    // From position 11, going back 5 lands at 6, where "there" then overwrites "world".
    EXPECT_EQ (stream->Seek (msoCurrent, -5, 0, &position), S_OK);
    EXPECT_EQ (position, 6u);
    EXPECT_EQ (stream->Write (reinterpret_cast<const BYTE*> ("there"), 5, &done), S_OK);
    EXPECT_EQ (stream->Seek (msoBegin, 0, 0, &position), S_OK);
    // Seeking before the start is refused with E_INVALIDARG.
    EXPECT_EQ (stream->Seek (msoCurrent, -1, 0, &position), E_INVALIDARG);

    QWORD length = 0;
    EXPECT_EQ (stream->GetLength (&length), S_OK);
    EXPECT_EQ (length, 11u);
    EXPECT_EQ (readAll (*stream.Get()), "hello there");

    // A write far past the end leaves a gap that reads as zeros.
    EXPECT_EQ (stream->SetCurrentPosition (20), S_OK);
    EXPECT_EQ (stream->Write (reinterpret_cast<const BYTE*> ("!"), 1, &done), S_OK);
    EXPECT_EQ (stream->GetLength (&length), S_OK);
    // One byte written at 20 makes the length 21; bytes 11 to 19 are zeros.
    EXPECT_EQ (length, 21u);

    EXPECT_EQ (stream->Close(), S_OK);
    // After Close, length queries and writes fail with MF_E_SHUTDOWN.
    EXPECT_EQ (stream->GetLength (&length), MF_E_SHUTDOWN);
    EXPECT_EQ (stream->Write (reinterpret_cast<const BYTE*> ("x"), 1, &done), MF_E_SHUTDOWN);
    // A second Close is still accepted.
    EXPECT_EQ (stream->Close(), S_OK);
    EXPECT_EQ (file.getSize(), 21);

    // A stream opened for reading refuses to write, and one for writing to read.
    ComPtr<IMFByteStream> reading, writing;
    ASSERT_EQ (open (file, MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, reading), S_OK);
    EXPECT_EQ (reading->Write (reinterpret_cast<const BYTE*> ("x"), 1, &done), E_ACCESSDENIED);
    EXPECT_EQ (readAll (*reading.Get()), "hello there");   // up to the gap's first zero
    ASSERT_EQ (open (file, MF_ACCESSMODE_WRITE, MF_OPENMODE_FAIL_IF_NOT_EXIST, writing), S_OK);
    BYTE byte = 0;
    EXPECT_EQ (writing->Read (&byte, 1, &done), E_ACCESSDENIED);

    // Creating a file needs write access.
    EXPECT_EQ (open (folder.file ("new.bin"), MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_EXIST, reading), E_INVALIDARG);
}

TEST (MFByteStreamStartup, NeedsMediaFoundationStarted)
{
    // This test has no fixture, so Media Foundation is not started.
    TempFolder folder { "auralumen-mf-bytestream" };
    ComPtr<IMFByteStream> stream;
    EXPECT_EQ (MFCreateFile (MF_ACCESSMODE_WRITE, MF_OPENMODE_FAIL_IF_EXIST, MF_FILEFLAGS_NONE,
                             widePath (folder.file ("x.bin").getFullPathName()), stream.GetAddressOf()),
               MF_E_PLATFORM_NOT_INITIALIZED);
    // The refused call must leave no file behind.
    EXPECT_FALSE (folder.file ("x.bin").exists());
}
