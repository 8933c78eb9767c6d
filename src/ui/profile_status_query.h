#pragma once

#include <glibmm/dispatcher.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

// Asks for what is known of a profile file (profileStatusText) on a thread of its own, so the
// window never waits on the user's service manager or on NetworkManager, and hands the answer
// to the question's `answered` on the GUI thread. A question asked while another is under way
// replaces any that waits: only the latest question's answer is handed on. The object's end
// waits for a question under way, which profileStatusText bounds.
class TProfileStatusQuery {
public:
    using TAnswered = std::function<void(const std::string& status)>;

    TProfileStatusQuery();
    ~TProfileStatusQuery();
    TProfileStatusQuery(const TProfileStatusQuery&) = delete;
    TProfileStatusQuery& operator=(const TProfileStatusQuery&) = delete;

    void ask(const std::string& profilePath, const std::string& profileText, TAnswered answered);

    // Whether a question is under way, whose end the object's end would wait for.
    bool busy() const { return underWay_.has_value(); }

private:
    struct TQuestion {
        std::string path;
        std::string text;
        TAnswered answered;
    };

    void start();
    void arrived();

    std::optional<TQuestion> underWay_;
    std::optional<TQuestion> waiting_;
    std::string answer_;  // written by the worker before it tells, read once it has been joined
    Glib::Dispatcher told_;
    std::jthread worker_;  // last: it ends before what it uses goes
};
