#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A notification service on a test's bus that shows nothing and records what it is asked to
// show: the freedesktop service (Notify, GetCapabilities, GetServerInformation) and, when
// asked for, GNOME's own (org.gtk.Notifications, which GNotification uses there). Runs its own
// main loop on a thread of its own; the names go when the object goes.
struct TRecordedNotice {
    std::string service;      // "org.freedesktop.Notifications" or "org.gtk.Notifications"
    std::string application;  // app_name, or the application id
    std::string id;           // GNotification's id; empty for the freedesktop service
    std::uint32_t replacesId = 0;
    std::uint32_t answeredId = 0;  // the number the freedesktop service gave back
    std::string title;
    std::string body;
    std::string priority;       // GNotification's priority ("high"), or the urgency byte as digits
    std::string defaultAction;  // GNotification's default action
    std::string defaultTarget;  // its target, when that is a string
    std::vector<std::string> actions;
};

class TNotificationRecorder {
public:
    TNotificationRecorder(const std::string& busAddress, bool gtkService);
    ~TNotificationRecorder();
    TNotificationRecorder(const TNotificationRecorder&) = delete;
    TNotificationRecorder& operator=(const TNotificationRecorder&) = delete;

    // False when the names could not be taken.
    bool ready() const { return ready_; }
    std::vector<TRecordedNotice> notices() const;
    // Waits until at least `count` notices have come, or `limit` has passed.
    std::vector<TRecordedNotice> waitFor(std::size_t count, std::chrono::milliseconds limit) const;

    struct TLoop;  // the thread's main context and loop

private:
    void run(const std::string& busAddress, bool gtkService);

    mutable std::mutex mutex_;
    std::condition_variable startedSignal_;
    std::vector<TRecordedNotice> notices_;
    std::uint32_t nextId_ = 41;
    bool ready_ = false;
    bool started_ = false;
    TLoop* loop_ = nullptr;
    std::thread thread_;

    friend struct TRecorderCalls;
};
