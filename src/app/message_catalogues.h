#pragma once

// Points the program's text domain at its message catalogues: the folder "locale" beside the
// running program when it is started from its build folder, otherwise the installed
// share/locale beside its bin folder. Call it after setlocale and before the first message.
void bindMessageCatalogues();
