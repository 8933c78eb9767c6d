/*
 * Runs one profileStatusText call at a time on a worker thread. The dispatcher brings the end of
 * each call back to the GUI thread, where the worker is joined and either the waiting question
 * starts or the answered callback receives the result.
 */
#include "ui/profile_status_query.h"

#include <utility>

#include "desktop/profile_status.h"

TProfileStatusQuery::TProfileStatusQuery() { told_.connect([this] { arrived(); }); }

TProfileStatusQuery::~TProfileStatusQuery() = default;

void TProfileStatusQuery::ask(const std::string& profilePath, const std::string& profileText, TAnswered answered) {
    TQuestion question{profilePath, profileText, std::move(answered)};
    if (underWay_) {
        waiting_ = std::move(question);
        return;
    }
    underWay_ = std::move(question);
    start();
}

void TProfileStatusQuery::start() {
    worker_ = std::jthread([this, path = underWay_->path, text = underWay_->text] {
        // answer_ is written before the emit, and arrived joins the thread before reading it, so
        // the GUI thread sees the finished write.
        answer_ = profileStatusText(path, text);
        told_.emit();
    });
}

void TProfileStatusQuery::arrived() {
    worker_.join();
    if (waiting_) {
        // The finished answer is dropped: a question that was overtaken never has its callback
        // called.
        underWay_ = std::exchange(waiting_, std::nullopt);
        start();
        return;
    }
    // underWay_ is cleared before the callback runs, so the callback may call ask again and start
    // a new question at once.
    const TQuestion answeredQuestion = std::move(*std::exchange(underWay_, std::nullopt));
    answeredQuestion.answered(answer_);
}
