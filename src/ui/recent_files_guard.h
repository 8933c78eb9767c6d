#pragma once

#include <gio/gio.h>

// Keeps the files this program opens and saves out of the desktop's recent-files list: each one
// holds a private key, and the list would record where it lies.
//
// The list belongs to the user and to every program that writes it; this program changes
// nothing in it. The file chooser adds every file it returns to GTK's copy of the list, and
// GTK then writes that whole copy to disk, over whatever other programs wrote meanwhile, and
// GTK's only switch, the setting "gtk-recent-files-enabled", empties the user's whole list when
// turned off. So the handler that writes the list is wrapped instead: once the copy holds an
// entry of this program, GTK's copy is never written again (nor read again, as reading is done
// by the same handler, which would write the copy first). Called before a file chooser opens;
// the first call installs the wrapper for the rest of the run.
void keepOwnFilesOutOfRecentList();

// GTK's application also writes its copy of the list when it shuts down, forced and past the
// wrapper above, so the files this program's dialogs returned would reach the list after all and
// another program's newer write would be lost. Makes `application`'s shutdown skip that write;
// everything else GTK does there (handing the clipboard to the desktop) stays. Called before
// the application runs.
void keepShutdownFromWritingRecentList(GApplication* application);
