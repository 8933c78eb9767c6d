#pragma once

// Keeps the files this program opens and saves out of the desktop's recent-files list: each one
// holds a private key, and the list would record where it lies.
//
// The file chooser adds every file it returns to that list, and GTK's only switch, the setting
// "gtk-recent-files-enabled", empties the user's whole list when turned off. So the list's
// writer is wrapped instead: before the list goes to disk, the entries this program made leave
// it, and the entries of other programs stay. Called before a file chooser opens; the first call
// installs the wrapper for the rest of the run.
void keepOwnFilesOutOfRecentList();
