/*
 * Places a spinner and an icon of the same scaled size at the right end of a validity label inside
 * a Gtk::Fixed row, centred on the label vertically. showRunning and showResult choose which of
 * the two shows. While either shows, the label's requested width shrinks by the mark plus a gap;
 * the width taken at construction returns when neither shows.
 */
#include "ui/save_result_mark.h"

#include <gtkmm/container.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>

#include "core/translation.h"
#include "ui/dpi_scaling.h"

namespace {

// Side of the mark and gap before it, in unscaled pixels; scaledPixels converts the side to the
// layout's scale.
constexpr int markSize = 16;
constexpr int markGap = 2;

void describe(Gtk::Widget& widget, const std::string& name, const std::string& details) {
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    atk_object_set_name(accessible, name.c_str());
    atk_object_set_description(accessible, details.c_str());
    widget.set_tooltip_text(details);
}

}  // namespace

TSaveResultMark::TSaveResultMark(Gtk::Fixed& row, Gtk::Label& validity, double scale)
    : validity_(validity), size_(scaledPixels(markSize, scale)) {
    int width = 0;
    int height = 0;
    validity_.get_size_request(width, height);
    validityWidth_ = width;
    // Named after the line, for the style sheet and for tests.
    spinner_.set_name(validity_.get_name() + "Running");
    icon_.set_name(validity_.get_name() + "Result");
    // Right edges line up. For example, a label at x 100 and 200 wide with a 16-pixel mark gives x
    // 284; a label 24 high puts the mark 4 pixels below its top.
    const int x = row.child_property_x(validity_) + width - size_;
    const int y = row.child_property_y(validity_) + (height - size_) / 2;
    for (Gtk::Widget* mark : {static_cast<Gtk::Widget*>(&spinner_), static_cast<Gtk::Widget*>(&icon_)}) {
        mark->set_size_request(size_, size_);
        // Keeps a show_all on the row from revealing both marks, so only showRunning and
        // showResult decide which one appears.
        mark->set_no_show_all(true);
        row.put(*mark, x, y);
    }
    icon_.set_pixel_size(size_);
    const std::string running = tr("Carrying out the save's desktop steps");
    describe(spinner_, running, running);
}

void TSaveResultMark::showRunning() {
    icon_.hide();
    spinner_.show();
    spinner_.start();
    makeRoom(true);
}

void TSaveResultMark::showResult(const std::optional<TDesktopUpdateText>& result) {
    spinner_.stop();
    spinner_.hide();
    if (!result) {
        icon_.hide();
        makeRoom(false);
        return;
    }
    icon_.set_from_icon_name(result->failure ? "dialog-warning-symbolic" : "emblem-ok-symbolic", Gtk::ICON_SIZE_MENU);
    icon_.set_pixel_size(size_);
    // Without details the result's line also serves as the description and the tooltip.
    describe(icon_, result->line, result->details.empty() ? result->line : result->details);
    icon_.show();
    makeRoom(true);
}

void TSaveResultMark::makeRoom(bool mark) {
    int width = 0;
    int height = 0;
    validity_.get_size_request(width, height);
    // For example, a width of 200 with a 16-pixel mark and a gap of 2 becomes 182 while a mark
    // shows and 200 otherwise. The label's currently requested height is kept.
    validity_.set_size_request(mark ? validityWidth_ - size_ - markGap : validityWidth_, height);
}
