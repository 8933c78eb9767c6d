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
// another program's newer write would be lost. The program's application type
// (TProgramApplication) shuts down through here, with `gtkShutdown` its inherited, GTK's own.
//
// As long as no file dialog was opened, GTK holds no copy of the list and writes nothing: GTK's
// shutdown runs, whole. Once one was, GTK's shutdown is left out, as the write is one of its steps
// and nothing outside GTK can take it out alone. The steps a program can reach run here instead:
// every clipboard the program can have filled (the clipboard and the primary selection of each
// display) is handed to the desktop's clipboard keeper, then GLib's own shutdown runs. GTK's
// helper on the session bus and its "app" actions are then left to end with the process, which
// follows at once; nothing of them outlives it.
void shutDownKeepingRecentList(GApplication* application, void (*gtkShutdown)(GApplication*));
