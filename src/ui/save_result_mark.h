#pragma once

#include <gtkmm/image.h>
#include <gtkmm/spinner.h>

#include <optional>

#include "desktop/desktop_update_text.h"

namespace Gtk {
class Fixed;
class Label;
}  // namespace Gtk

// A small mark at the right end of a validity line that tells what the steps after the last save
// are doing or did: a spinner while they run, then an icon whose accessible name is the result's
// line and whose tooltip and description give the full account. The line keeps its place and
// gives up only the mark's width while the mark shows, so the validity itself is never hidden.
class TSaveResultMark {
public:
    // `validity` lies in `row` at the place and size the layout gives it; `scale` is the layout's.
    TSaveResultMark(Gtk::Fixed& row, Gtk::Label& validity, double scale);
    TSaveResultMark(const TSaveResultMark&) = delete;
    TSaveResultMark& operator=(const TSaveResultMark&) = delete;

    void showRunning();
    // Replaces what the mark showed; nothing to tell takes the mark away.
    void showResult(const std::optional<TDesktopUpdateText>& result);

private:
    void makeRoom(bool mark);

    Gtk::Label& validity_;
    int validityWidth_ = 0;  // as the layout gives it
    int size_ = 0;
    Gtk::Spinner spinner_;
    Gtk::Image icon_;
};
