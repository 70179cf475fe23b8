/*
 * Runs tasks one at a time on a single worker thread. post and run add tasks under the lock and
 * wake the worker, and run then waits on the count of finished tasks. finish lets the worker empty
 * the queue before joining it.
 */
#include "platform/d3d11/GLRenderThread.h"

#include <pthread.h>

namespace auralumen::d3d11gl
{

GLRenderThread::GLRenderThread()
{
    thread = std::thread ([this] { work(); });
    threadId = thread.get_id();
    pthread_setname_np (thread.native_handle(), "D3D11 device");
}

GLRenderThread::~GLRenderThread()
{
    finish();
}

void GLRenderThread::finish()
{
    if (! thread.joinable())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    wake.notify_one();
    thread.join();
}

void GLRenderThread::post (Task task)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        tasks.push_back (std::move (task));
    }

    wake.notify_one();
}

void GLRenderThread::run (const Task& task)
{
    if (isCurrentThread())
    {
        task();
        return;
    }

    std::uint64_t ticket = 0;

    {
        const std::lock_guard<std::mutex> guard (lock);
        tasks.push_back (task);
        // Our task finishes as number tasksDone + queued + running: with 5 done, one running and
        // ours second in the queue, the ticket is 8.
        ticket = tasksDone + tasks.size() + (busy ? 1 : 0);
    }

    wake.notify_one();

    std::unique_lock<std::mutex> guard (lock);
    finished.wait (guard, [this, ticket] { return tasksDone >= ticket; });
}

bool GLRenderThread::isIdle() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return tasks.empty() && ! busy;
}

void GLRenderThread::work()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        wake.wait (guard, [this] { return stopping || ! tasks.empty(); });

        // The wait only returns with nothing queued when stopping is set, so the thread ends only
        // after every task has run, including tasks queued by other tasks.
        if (tasks.empty())
            return;

        auto task = std::move (tasks.front());
        tasks.pop_front();
        busy = true;
        guard.unlock();

        task();
        task = nullptr;   // what the task held goes on this thread

        guard.lock();
        busy = false;
        ++tasksDone;
        finished.notify_all();
    }
}

} // namespace auralumen::d3d11gl
