#include "profile/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "profile/file_descriptor.h"
#include "profile/private_file_write.h"
#include "profile/profile_encoding.h"

namespace {

// Profiles are a few kilobytes; the bound leaves room for any real one, comments and several
// certificate chains included, while a link to a device or a huge file cannot exhaust memory.
constexpr std::size_t maximumProfileBytes = 16 * 1024 * 1024;

[[noreturn]] void failOpen(const std::string& path, const std::string& reason) {
    throw TAppError(formatText(tr("Unable to open file \"{1}\": {2}"), path, reason));
}

[[noreturn]] void failOpen(const std::string& path, int error) { failOpen(path, std::strerror(error)); }

[[noreturn]] void failTooLarge(const std::string& path) { failOpen(path, tr("File is larger than 16 MiB")); }

bool lockSharedWithoutWaiting(int fd) {
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

void writeProfileFile(const std::string& path, const std::string& editorText, TFileForm form) {
    writePrivateFile(path, encodeProfileBytes(editorText, form));
}

TLoadedProfile readProfileFile(const std::string& path) {
    // O_NONBLOCK and O_NOCTTY: a FIFO or a terminal behind the path neither holds the program
    // nor takes it over before the check below turns it away.
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) failOpen(path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) failOpen(path, errno);
    if (S_ISDIR(info.st_mode)) failOpen(path, EISDIR);
    if (!S_ISREG(info.st_mode)) failOpen(path, tr("Not a regular file"));
    if (static_cast<std::uintmax_t>(info.st_size) > maximumProfileBytes) failTooLarge(path);
    if (!lockSharedWithoutWaiting(file.get())) failOpen(path, errno);
    // Some file systems honour O_NONBLOCK on regular files too; the read below must not stop short.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            failOpen(path, errno);
        }
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        if (bytes.size() > maximumProfileBytes) failTooLarge(path);  // it grew while being read
    }
    return decodeProfileBytes(std::move(bytes));
}

void saveEditorToFile(TMainView& view, TEditor editor, const std::string& proposedName) {
    const std::optional<std::string> path = view.chooseSaveFile(proposedName);
    if (!path) {
        return;
    }
    writeProfileFile(*path, view.editorText(editor), view.editorFileForm(editor));
}

void loadFileIntoEditor(TMainView& view, TEditor editor, const std::string& path) {
    TLoadedProfile loaded = readProfileFile(path);
    view.setEditorText(editor, loaded.text);
    view.setEditorFileForm(editor, loaded.form);
}
