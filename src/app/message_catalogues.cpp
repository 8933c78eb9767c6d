#include "message_catalogues.h"

#include <libintl.h>

#include <filesystem>
#include <system_error>

#include "core/translation.h"

namespace {

std::filesystem::path catalogueFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::filesystem::path folder = program.parent_path();
    // The build puts the compiled catalogues beside the program, so `make run` speaks the
    // user's language before anything is installed.
    for (const std::filesystem::path& candidate : {folder / "locale", folder.parent_path() / "share" / "locale"}) {
        if (std::filesystem::is_directory(candidate, error)) return candidate;
    }
    return {};
}

}  // namespace

void bindMessageCatalogues() {
    if (const std::filesystem::path folder = catalogueFolder(); !folder.empty()) {
        bindtextdomain(textDomain, folder.c_str());
    }
    // Messages go to GTK and to the terminal as UTF-8 whatever the locale's character set.
    bind_textdomain_codeset(textDomain, "UTF-8");
    textdomain(textDomain);
}
