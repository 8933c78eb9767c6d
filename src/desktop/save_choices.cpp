#include "desktop/save_choices.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "core/app_error.h"
#include "core/c_release.h"
#include "core/quoted_text.h"
#include "desktop/user_folders.h"
#include "profile/file_descriptor.h"
#include "profile/private_file_write.h"

namespace {

constexpr const char* group = "Saving";
constexpr const char* addKey = "AddToDesktop";
constexpr const char* renewKey = "RenewAutomatically";
// The file holds a few lines; anything much larger is not the program's.
constexpr off_t largestSettings = 64 * 1024;

using TKeyFile = std::unique_ptr<GKeyFile, TRelease<g_key_file_free>>;
using TGText = std::unique_ptr<gchar, TRelease<g_free>>;

std::string settingsFolder() { return userConfigFolder() + "/velmor-vpn-to-openvpn"; }

// The file's bytes; none when it cannot be read. Only a regular file is read, so a pipe or a
// device put in its place cannot keep a save dialog waiting.
std::optional<std::string> settingsBytes() {
    const TFileDescriptor file(::open(settingsFilePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > largestSettings) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(largestSettings) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t read = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (read < 0) return std::nullopt;
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    if (got > static_cast<std::size_t>(largestSettings)) return std::nullopt;  // it grew meanwhile
    bytes.resize(got);
    return bytes;
}

TKeyFile loadedSettings() {
    TKeyFile settings(g_key_file_new());
    if (const std::optional<std::string> bytes = settingsBytes()) {
        // Comments stay, so a note the user wrote into the file survives the next keep.
        g_key_file_load_from_data(settings.get(), bytes->data(), bytes->size(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    }
    return settings;
}

bool choice(GKeyFile* settings, const char* key) {
    GError* error = nullptr;
    const gboolean on = g_key_file_get_boolean(settings, group, key, &error);
    g_clear_error(&error);
    return on != FALSE;
}

}  // namespace

std::string settingsFilePath() { return settingsFolder() + "/settings"; }

TSaveChoices keptSaveChoices() {
    const TKeyFile settings = loadedSettings();
    return TSaveChoices{.addToDesktop = choice(settings.get(), addKey),
                        .renewAutomatically = choice(settings.get(), renewKey)};
}

void keepSaveChoices(const TSaveChoices& choices) {
    const TKeyFile settings = loadedSettings();
    g_key_file_set_boolean(settings.get(), group, addKey, choices.addToDesktop);
    g_key_file_set_boolean(settings.get(), group, renewKey, choices.renewAutomatically);
    gsize size = 0;
    const TGText bytes(g_key_file_to_data(settings.get(), &size, nullptr));
    makeOwnFolders(settingsFolder(), 1);
    writePrivateFile(settingsFilePath(), std::string_view(bytes.get(), size));
}
