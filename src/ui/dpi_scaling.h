#pragma once

namespace Gtk {
class Widget;
}

// The layout is drawn for 96 pixels per inch; on screens that report another resolution
// every position, size and font height is multiplied by (pixels per inch / 96) once.

inline constexpr int designPixelsPerInch = 96;

// The factor for a screen resolution; resolutions that are not positive count as 96.
double layoutScale(double pixelsPerInch);

// A layout length at that scale, to the nearest whole pixel.
int scaledPixels(int pixels, double scale);

// The resolution the default screen reports: the desktop's font resolution when it sets one,
// otherwise the one derived from the screen's physical size, rounded to whole pixels per inch.
double screenPixelsPerInch();

// Scales the requested sizes of `root` and of every widget inside it, and the positions of
// the children of fixed containers. Nothing changes at scale 1.
void scaleLayout(Gtk::Widget& root, double scale);
