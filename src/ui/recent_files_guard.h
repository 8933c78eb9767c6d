#pragma once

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
