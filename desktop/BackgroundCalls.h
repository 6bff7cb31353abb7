// The window's exchanges off its own thread: each runs on a thread of its own, so that the
// window repaints and moves while the gateway answers, and what a call reports comes back to
// the window's thread as a queued routine, in the order it was posted.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QObject;

namespace f2fpay::desk {

class TBackgroundCalls {
public:
    // context: the object on whose thread posted routines run; they are dropped once it is gone.
    explicit TBackgroundCalls(QObject& context);
    // Waits for every call that still runs.
    ~TBackgroundCalls();
    TBackgroundCalls(const TBackgroundCalls&) = delete;
    TBackgroundCalls& operator=(const TBackgroundCalls&) = delete;

    // Runs work, which must not throw, on a new thread and returns at once. Threads of earlier calls that have ended
    // are joined here.
    void Start(std::function<void()> work);
    // From any thread: runs routine later on the context's thread.
    void Post(std::function<void()> routine) const;
    // Waits for every call that still runs. The caller first ends what waits without end.
    void WaitAll();

private:
    struct TCall {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    QObject& context_;
    std::vector<TCall> calls_;
};

} // namespace f2fpay::desk
