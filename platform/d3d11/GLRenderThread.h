#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace auralumen::d3d11gl
{

/** The thread on which one device does all its OpenGL and window work, in the order the
    work was handed over. Internal to the Direct3D layer. */
class GLRenderThread
{
public:
    using Task = std::function<void()>;

    GLRenderThread();

    /** Finishes, if that was not done yet. */
    ~GLRenderThread();

    /** Runs everything handed over so far, including what those tasks hand over, then
        ends the thread. Nothing may be handed over afterwards. */
    void finish();

    /** Runs the task after everything handed over before it, without waiting. */
    void post (Task task);

    /** Runs the task after everything handed over before it and waits for it; on the
        thread itself it runs at once. */
    void run (const Task& task);

    bool isCurrentThread() const noexcept   { return std::this_thread::get_id() == threadId; }

    /** True while nothing is queued or running. */
    bool isIdle() const;

private:
    void work();

    mutable std::mutex lock;
    std::condition_variable wake, finished;
    std::deque<Task> tasks;
    std::uint64_t tasksDone = 0;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;

    GLRenderThread (const GLRenderThread&) = delete;
    GLRenderThread& operator= (const GLRenderThread&) = delete;
};

} // namespace auralumen::d3d11gl
