#pragma once

// GTK 3 carries out an assistive tool's "click" on a button inside the accessibility bus's
// message. A click that opens a dialog, or waits for a fetch, then runs a loop of its own there,
// and the program answers no further accessibility call until it ends, so a screen reader cannot
// read the dialog the click opened. After this call, such a click is taken from the main loop
// instead, as GTK 2 took it: the action answers at once, and the button is clicked from an idle
// callback, if it can still be clicked then. Pointer, key and mnemonic clicks are unchanged.
// Later calls change nothing.
void takeAccessibleClicksFromTheMainLoop();
