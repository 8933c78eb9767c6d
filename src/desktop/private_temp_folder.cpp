/*
 * Makes a fresh folder of mode 0700 under the user's runtime folder, or under GLib's temporary
 * folder when that is empty. It writes new files into it, and on destruction removes every file it
 * wrote and then the folder.
 */
#include "desktop/private_temp_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "desktop/user_folders.h"
#include "profile/file_descriptor.h"

TPrivateTempFolder::TPrivateTempFolder() {
    const std::string runtime = userRuntimeFolder();
    // g_mkdtemp_full replaces the XXXXXX in place, so `pattern` is a writable copy that becomes
    // the path.
    std::string pattern = (runtime.empty() ? std::string(g_get_tmp_dir()) : runtime) + "/velmor-vpn-to-openvpn-XXXXXX";
    if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) {
        throw TAppError(formatText(tr("Unable to create folder \"{1}\": {2}"), quotedText(pattern), std::strerror(errno)));
    }
    path_ = pattern;
}

TPrivateTempFolder::~TPrivateTempFolder() {
    // Results are ignored; rmdir leaves the folder if anything else was put in it.
    for (const std::string& file : files_) ::unlink(file.c_str());
    ::rmdir(path_.c_str());
}

std::string TPrivateTempFolder::write(const std::string& name, const std::string& text) {
    const std::string path = path_ + "/" + name;
    // O_EXCL and O_NOFOLLOW refuse an existing name or a link, so write never overwrites a file.
    const TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
        throw TAppError(formatText(tr("Unable to create file \"{1}\": {2}"), quotedText(path), std::strerror(errno)));
    }
    // Recorded before writing, so a half-written file is still removed by the destructor.
    files_.push_back(path);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = ::write(file.get(), text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw TAppError(tr("Stream write error"));
        written += static_cast<std::size_t>(put);
    }
    return path;
}
