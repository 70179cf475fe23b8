/*
 * Checks the counting rules of COM and Media Foundation start-up, then the ScopedMediaFoundation
 * object built on them. Each case runs inside onFreshThread, so its CoInitializeEx and MFStartup
 * counts start at zero and none leaks into the test runner's thread or into the next case. The
 * ScopedMediaFoundation case relies on the first two: it reads back both start-up results and
 * shows that only successful start-ups are undone.
 */
#include "platform/mediafoundation/ScopedMediaFoundation.h"
#include "TestTempFolder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace auralumen;

namespace
{

// COM state is per thread: each case runs on a fresh one.
template <typename Function>
void onFreshThread (Function&& function)
{
    std::thread thread (std::forward<Function> (function));
    // A joinable std::thread destroyed without join calls std::terminate, and joining also keeps
    // the case from ending while its body still runs.
    thread.join();
}

TEST (MFStartup, ComInitialisationIsCountedPerThreadAndRefusesAnotherModel)
{
    onFreshThread ([]
    {
        EXPECT_EQ (CoInitializeEx (nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ (CoInitializeEx (nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);

        // Another thread has its own apartment.
        onFreshThread ([] { EXPECT_EQ (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED), S_OK); CoUninitialize(); });

        // Only the S_OK and S_FALSE calls are counted, not the refused one, so one CoUninitialize
        // leaves one still holding.
        CoUninitialize();
        EXPECT_EQ (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);   // one still holds
        CoUninitialize();
        EXPECT_EQ (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED), S_OK);                 // balanced: free again
        CoUninitialize();

        int reserved = 0;
        // The reserved argument must be null, so this call is refused and needs no CoUninitialize.
        EXPECT_EQ (CoInitializeEx (&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    });
}

TEST (MFStartup, MediaFoundationStartsCountedAndGatesTheReaderAndWriter)
{
    onFreshThread ([]
    {
        const auralumen::test::TempFolder folder ("auralumen-mf-gate");
        const auto path = folder.file ("gate.mp4");
        ComPtr<IMFSourceReader> reader;
        ComPtr<IMFSinkWriter> writer;

        // A version other than MF_VERSION is refused without starting anything, so the reader and
        // writer below still see the platform not running.
        EXPECT_EQ (MFStartup (0x10070), MF_E_BAD_STARTUP_VERSION);
        EXPECT_EQ (MFCreateSourceReaderFromURL (path.getFullPathName().toWideCharPointer(), nullptr, reader.GetAddressOf()),
                   MF_E_PLATFORM_NOT_INITIALIZED);
        EXPECT_EQ (MFCreateSinkWriterFromURL (path.getFullPathName().toWideCharPointer(), nullptr, nullptr, writer.GetAddressOf()),
                   MF_E_PLATFORM_NOT_INITIALIZED);
        // The refused writer must leave no file behind.
        EXPECT_FALSE (path.exists());

        ASSERT_EQ (MFStartup (MF_VERSION, MFSTARTUP_FULL), S_OK);
        ASSERT_EQ (MFStartup (MF_VERSION, MFSTARTUP_LITE), S_OK);
        // Two successful start-ups and one shutdown leave the count at one.
        EXPECT_EQ (MFShutdown(), S_OK);

        // One start-up still holds: the writer can be created.
        EXPECT_EQ (MFCreateSinkWriterFromURL (path.getFullPathName().toWideCharPointer(), nullptr, nullptr, writer.GetAddressOf()), S_OK);
        writer.Reset();
        path.deleteFile();

        EXPECT_EQ (MFShutdown(), S_OK);
        // The count is already zero, so a further shutdown is refused.
        EXPECT_EQ (MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);
        EXPECT_EQ (MFCreateSinkWriterFromURL (path.getFullPathName().toWideCharPointer(), nullptr, nullptr, writer.GetAddressOf()),
                   MF_E_PLATFORM_NOT_INITIALIZED);
    });
}

TEST (MFStartup, ScopedMediaFoundationRecordsBothResultsAndUndoesOnlyWhatSucceeded)
{
    onFreshThread ([]
    {
        {
            ScopedMediaFoundation outer;
            EXPECT_EQ (outer.getComResult(), S_OK);
            EXPECT_EQ (outer.getMediaFoundationResult(), S_OK);

            {
                ScopedMediaFoundation inner;   // COM already joined: S_FALSE, which is balanced too
                EXPECT_EQ (inner.getComResult(), S_FALSE);
                EXPECT_EQ (inner.getMediaFoundationResult(), S_OK);
            }

            // The outer object still holds the multithreaded apartment, so another model is
            // refused.
            EXPECT_EQ (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        }

        // Everything undone: the thread is free to join any apartment, and
        // Media Foundation no longer runs.
        EXPECT_EQ (MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);
        EXPECT_EQ (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED), S_OK);

        {
            ScopedMediaFoundation onApartmentThread;
            // The thread already joined an apartment-threaded apartment, so the object's COM
            // start-up is refused, yet Media Foundation still starts.
            EXPECT_EQ (onApartmentThread.getComResult(), RPC_E_CHANGED_MODE);
            EXPECT_EQ (onApartmentThread.getMediaFoundationResult(), S_OK);
        }

        // The failed COM start-up was not undone: the thread's own one still holds.
        EXPECT_EQ (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        // Two calls: one for the S_FALSE just above, one for the apartment joined before the
        // scoped object.
        CoUninitialize();
        // Balanced, so the thread may now join the multithreaded model.
        EXPECT_EQ (CoInitializeEx (nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
}

} // namespace
