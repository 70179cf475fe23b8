/*
 * Implements MFCreateFile on POSIX file descriptors. The URL is reduced to a local path, the
 * access and open modes become open() flags, and the descriptor is wrapped in a FileByteStream
 * whose capabilities record what the mode allowed. Every stream method runs under the stream's
 * mutex through whileOpen, so Close cannot release the descriptor during another call, and later
 * calls get MF_E_SHUTDOWN. Read and Write share transfer, position queries go through Seek, and
 * errno values become results through hresultFromErrno.
 */
#include "platform/mediafoundation/FFmpegSupport.h"
#include "platform/mediafoundation/MediaFoundationObjects.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace auralumen
{
namespace
{

// Errors that Windows reports with their own codes are mapped here; every other errno goes through
// the FFmpeg mapping, so both files agree on codes such as EACCES or ENOSPC.
HRESULT hresultFromErrno (int error, const std::string& path)
{
    switch (error)
    {
        case EEXIST:  return HRESULT_FROM_WIN32 (ERROR_FILE_EXISTS);
        case ENOTDIR: return HRESULT_FROM_WIN32 (ERROR_PATH_NOT_FOUND);

        case ENOENT:
        {
            // Windows tells a missing file from a missing folder.
            const auto folder = juce::File::createFileWithoutCheckingPath (path).getParentDirectory();
            return HRESULT_FROM_WIN32 (folder.isDirectory() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        }

        default:      return mf::hresultFromAVError (AVERROR (error));
    }
}

//==============================================================================
// A byte stream over a file descriptor: each call goes straight to the file, so
// nothing is held back that another reader of the file would miss.
class FileByteStream final : public QueryableComObject<IMFByteStream>
{
public:
    // Takes ownership of the descriptor; the capabilities are fixed here and are never read back
    // from the descriptor.
    FileByteStream (int fileToOwn, DWORD streamCapabilities)
        : file (fileToOwn), capabilities (streamCapabilities)
    {
    }

    ~FileByteStream() override
    {
        // Close may already have released the descriptor and set it to -1.
        if (file >= 0)
            ::close (file);
    }

    HRESULT GetCapabilities (DWORD* result) override
    {
        if (result == nullptr)
            return E_POINTER;

        return whileOpen ([&]
        {
            *result = capabilities;
            return S_OK;
        });
    }

    HRESULT GetLength (QWORD* length) override
    {
        if (length == nullptr)
            return E_POINTER;

        return whileOpen ([&]
        {
            struct stat info {};

            // The size is asked of the file on every call, so bytes written since the last call
            // are counted.
            if (::fstat (file, &info) != 0)
                return hresultFromErrno (errno, {});

            *length = static_cast<QWORD> (info.st_size);
            return S_OK;
        });
    }

    HRESULT GetCurrentPosition (QWORD* position) override
    {
        // Seeking zero bytes from the current position reports the position without moving it.
        return Seek (msoCurrent, 0, 0, position);
    }

    HRESULT SetCurrentPosition (QWORD position) override
    {
        // A larger position would turn negative when cast to LONGLONG for Seek.
        if (position > static_cast<QWORD> (std::numeric_limits<LONGLONG>::max()))
            return E_INVALIDARG;

        return Seek (msoBegin, static_cast<LONGLONG> (position), 0, nullptr);
    }

    HRESULT Read (BYTE* buffer, ULONG numBytes, ULONG* bytesRead) override
    {
        if (buffer == nullptr || bytesRead == nullptr)
            return E_POINTER;

        return transfer (MFBYTESTREAM_IS_READABLE, numBytes, *bytesRead,
                         [&] (ULONG done) { return ::read (file, buffer + done, numBytes - done); });
    }

    HRESULT Write (const BYTE* buffer, ULONG numBytes, ULONG* bytesWritten) override
    {
        if (buffer == nullptr || bytesWritten == nullptr)
            return E_POINTER;

        return transfer (MFBYTESTREAM_IS_WRITABLE, numBytes, *bytesWritten,
                         [&] (ULONG done) { return ::write (file, buffer + done, numBytes - done); });
    }

    HRESULT Seek (MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD* position) override
    {
        // Only these two origins are accepted, and the flags argument is ignored.
        if (origin != msoBegin && origin != msoCurrent)
            return E_INVALIDARG;

        return whileOpen ([&] { return seek (origin, offset, position); });
    }

    HRESULT Close() override
    {
        // Holding the lock keeps Close from releasing the descriptor under a running operation; a
        // second Close returns S_OK and does nothing.
        const std::lock_guard<std::mutex> guard (lock);

        if (file >= 0)
        {
            ::close (file);
            file = -1;
        }

        return S_OK;
    }

private:
    // Runs the operation under the lock while the file is open.
    template <typename Operation>
    HRESULT whileOpen (Operation&& operation)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return file < 0 ? MF_E_SHUTDOWN : operation();
    }

    // With the lock held and the file open.
    HRESULT seek (MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, QWORD* position)
    {
        const auto current = ::lseek (file, 0, SEEK_CUR);

        if (current < 0)
            return hresultFromErrno (errno, {});

        // The target is made absolute here, rather than passing SEEK_CUR, so that the range check
        // below can reject it before lseek is called.
        const auto base = origin == msoBegin ? LONGLONG { 0 } : static_cast<LONGLONG> (current);

        // Refuses a target below zero or past LONGLONG's maximum: with base 100, offset -150 is
        // refused and offset -100 lands at 0.
        if (offset < -base || (offset > 0 && base > std::numeric_limits<LONGLONG>::max() - offset))
            return E_INVALIDARG;

        const auto reached = ::lseek (file, static_cast<off_t> (base + offset), SEEK_SET);

        if (reached < 0)
            return hresultFromErrno (errno, {});

        if (position != nullptr)
            *position = static_cast<QWORD> (reached);

        return S_OK;
    }

    // Moves numBytes at the current position, a piece at a time, through move (given what
    // has moved so far): a read ends early at the end of the file, a write that moves
    // nothing means a full disk.
    template <typename Move>
    HRESULT transfer (DWORD capability, ULONG numBytes, ULONG& done, Move&& move)
    {
        // done is reset before the open and capability checks, so the caller also sees 0 bytes on
        // MF_E_SHUTDOWN or E_ACCESSDENIED.
        done = 0;

        return whileOpen ([&]
        {
            // A read on a write-only stream, or the reverse, is refused on the recorded mode
            // before any system call.
            if ((capabilities & capability) == 0)
                return E_ACCESSDENIED;

            while (done < numBytes)
            {
                const auto moved = move (done);

                // A call interrupted by a signal is retried without counting anything.
                if (moved < 0 && errno == EINTR)
                    continue;

                if (moved < 0)
                    return hresultFromErrno (errno, {});

                // For a read, 0 means end of file, so Read succeeds short: asking 4096 with 1000
                // bytes left gives S_OK and bytesRead 1000.
                if (moved == 0)
                    return capability == MFBYTESTREAM_IS_READABLE ? S_OK : HRESULT_FROM_WIN32 (ERROR_DISK_FULL);

                done += static_cast<ULONG> (moved);
            }

            return S_OK;
        });
    }

    // Serialises every operation and Close on this stream.
    std::mutex lock;
    // The owned descriptor, or -1 once closed.
    int file;
    const DWORD capabilities;
};

} // namespace

//==============================================================================
HRESULT MFCreateFile (MF_FILE_ACCESSMODE accessMode, MF_FILE_OPENMODE openMode, MF_FILE_FLAGS flags,
                      LPCWSTR fileUrl, IMFByteStream** byteStream)
{
    if (byteStream == nullptr)
        return E_POINTER;

    *byteStream = nullptr;

    // Byte streams need a running MFStartup, like the other entry points.
    if (! mf::isStarted())
        return MF_E_PLATFORM_NOT_INITIALIZED;

    if (flags != MF_FILEFLAGS_NONE)
        return E_NOTIMPL;

    const auto url = mf::fileUrlForFFmpeg (fileUrl);

    if (url.empty())
        return E_INVALIDARG;

    const auto path = mf::localPathOf (url);

    int access = 0;
    // Every file stream is seekable; the readable and writable bits follow the access mode.
    DWORD capabilities = MFBYTESTREAM_IS_SEEKABLE;

    switch (accessMode)
    {
        case MF_ACCESSMODE_READ:      access = O_RDONLY; capabilities |= MFBYTESTREAM_IS_READABLE; break;
        case MF_ACCESSMODE_WRITE:     access = O_WRONLY; capabilities |= MFBYTESTREAM_IS_WRITABLE; break;
        case MF_ACCESSMODE_READWRITE: access = O_RDWR;   capabilities |= MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_WRITABLE; break;
        default:                      return E_INVALIDARG;
    }

    int creation = 0;

    switch (openMode)
    {
        case MF_OPENMODE_FAIL_IF_NOT_EXIST: break;
        // O_EXCL makes the existence check and the creation one atomic step, and it also fails on
        // a symbolic link at the path, even a dangling one, giving ERROR_FILE_EXISTS.
        case MF_OPENMODE_FAIL_IF_EXIST:     creation = O_CREAT | O_EXCL; break;
        case MF_OPENMODE_RESET_IF_EXIST:    creation = O_CREAT | O_TRUNC; break;
        // The file is kept as it is; the end is reached by the lseek below rather than O_APPEND,
        // so later seeks still decide where writes go.
        case MF_OPENMODE_APPEND_IF_EXIST:   creation = O_CREAT; break;
        // After the unlink below the file is created exclusively, so a file that appears between
        // the two steps makes the open fail with ERROR_FILE_EXISTS.
        case MF_OPENMODE_DELETE_IF_EXIST:   creation = O_CREAT | O_EXCL; break;
        default:                            return E_INVALIDARG;
    }

    // Creating needs write access, as on Windows.
    if ((creation & O_CREAT) != 0 && access == O_RDONLY)
        return E_INVALIDARG;

    // For DELETE_IF_EXIST a missing file is not an error.
    if (openMode == MF_OPENMODE_DELETE_IF_EXIST && ::unlink (path.c_str()) != 0 && errno != ENOENT)
        return hresultFromErrno (errno, path);

    int file = -1;

    // The open is retried while signals interrupt it.
    do
        file = ::open (path.c_str(), access | creation | O_CLOEXEC, 0666);
    while (file < 0 && errno == EINTR);

    if (file < 0)
        return hresultFromErrno (errno, path);

    // A folder opens for reading on Linux; on Windows it is no file to open.
    struct stat info {};

    // Only S_ISREG passes, so devices, pipes and sockets are refused as well as folders.
    if (::fstat (file, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (file);
        return E_ACCESSDENIED;
    }

    if (openMode == MF_OPENMODE_APPEND_IF_EXIST && ::lseek (file, 0, SEEK_END) < 0)
    {
        // errno is saved first, because close may overwrite it.
        const auto error = errno;
        ::close (file);
        return hresultFromErrno (error, path);
    }

    ComPtr<FileByteStream> stream;

    try
    {
        // On success the descriptor belongs to the stream; if allocation throws, it is still owned
        // here and must be closed.
        stream.Attach (new FileByteStream (file, capabilities));
    }
    catch (const std::bad_alloc&)
    {
        ::close (file);
        return E_OUTOFMEMORY;
    }

    *byteStream = stream.Detach();
    return S_OK;
}

} // namespace auralumen
