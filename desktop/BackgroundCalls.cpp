/*
 * Keeps one thread per call in calls_, with a shared flag that the thread sets as its last act, so
 * that Start can join finished threads without a noticeable wait.
 */
#include "BackgroundCalls.h"

#include <QMetaObject>
#include <QObject>

namespace f2fpay::desk {

TBackgroundCalls::TBackgroundCalls(QObject& context) : context_(context) {}

TBackgroundCalls::~TBackgroundCalls() {
    WaitAll();
}

void TBackgroundCalls::Start(std::function<void()> work) {
    std::erase_if(calls_, [](TCall& call) {
        if (!call.ended->load())
            return false;
        call.thread.join(); // its work is over: the thread is ending or has ended
        return true;
    });
    // Owned by both the list entry and the thread, so the flag stays valid when calls_ grows or
    // erase_if moves entries.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), ended] {
        work();
        ended->store(true);
    });
    calls_.push_back({std::move(thread), std::move(ended)});
}

void TBackgroundCalls::Post(std::function<void()> routine) const {
    QMetaObject::invokeMethod(&context_, std::move(routine), Qt::QueuedConnection);
}

void TBackgroundCalls::WaitAll() {
    for (TCall& call : calls_)
        call.thread.join();
    calls_.clear();
}

} // namespace f2fpay::desk
