#pragma once

// The program as the desktop starts it through D-Bus activation (the service file's
// --gapplication-service), for example when the user clicks the notice of a failed renewal:
// it takes the bus name `applicationId` and shows the window when asked to activate or to run
// the action "open-window", once; asked again, it brings the same window to the front. The
// action "open-profile", whose parameter is a profile's path, does the same and then loads that
// profile on the Renew tab. Ends when the window is closed. Returns the exit status.
int runActivatedWindow(const char* applicationId);
