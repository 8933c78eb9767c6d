#include "profile/profile_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "profile/editor_text.h"
#include "provider/app_error.h"

namespace {

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a late write error can show up here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A temporary file that is removed again unless it was renamed into place.
class TTemporaryFile {
public:
    // `pattern` ends in "XXXXXX"; the file is made with mode 0600.
    explicit TTemporaryFile(std::string pattern)
        : path_(std::move(pattern)), file_(::mkostemp(path_.data(), O_CLOEXEC)) {
        if (file_.get() < 0) path_.clear();
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    ~TTemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return file_.get(); }
    bool close() { return file_.close(); }
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;  // made before the file: mkostemp fills in its last six characters
    TFileDescriptor file_;
};

class TConverter {
public:
    TConverter(const char* to, const char* from) : handle_(::iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
        }
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;
    ~TConverter() { ::iconv_close(handle_); }

    // Converts all of `input`; a sequence that is not valid in the source encoding becomes
    // `replacement` and the conversion goes on behind it.
    std::string convert(std::string_view input, std::size_t invalidUnit, std::string_view replacement) {
        std::string output;
        output.reserve(input.size() * 2);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        std::array<char, 4096> buffer{};
        while (inLeft > 0) {
            char* out = buffer.data();
            std::size_t outLeft = buffer.size();
            const std::size_t done = ::iconv(handle_, &in, &inLeft, &out, &outLeft);
            output.append(buffer.data(), buffer.size() - outLeft);
            if (done != static_cast<std::size_t>(-1) || errno == E2BIG) {
                continue;
            }
            if (errno == EINVAL) {  // cut short at the end
                output += replacement;
                break;
            }
            const std::size_t skip = std::min(invalidUnit, inLeft);
            in += skip;
            inLeft -= skip;
            output += replacement;
        }
        return output;
    }

private:
    iconv_t handle_;
};

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view utf16BigEndianMark = "\xFE\xFF";

const char* iconvName(TTextEncoding encoding) {
    return encoding == TTextEncoding::utf16LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

std::string markOf(TTextEncoding encoding) {
    switch (encoding) {
        case TTextEncoding::utf8:
            return std::string(utf8Mark);
        case TTextEncoding::utf16LittleEndian:
            return std::string(utf16LittleEndianMark);
        case TTextEncoding::utf16BigEndian:
            return std::string(utf16BigEndianMark);
    }
    return {};
}

std::string fileBytes(const std::string& editorText, TFileForm form) {
    std::string utf8;
    utf8.reserve(editorText.size() + 1);
    for (const std::string& line : editorLines(editorText)) {
        utf8 += line;
        utf8 += '\n';
    }
    std::string bytes = form.byteOrderMark ? markOf(form.encoding) : std::string{};
    if (form.encoding == TTextEncoding::utf8) {
        return bytes + utf8;
    }
    // Bytes that are not UTF-8 cannot be written as UTF-16; each becomes U+FFFD.
    const std::string replacement =
        form.encoding == TTextEncoding::utf16LittleEndian ? std::string("\xFD\xFF") : std::string("\xFF\xFD");
    return bytes + TConverter(iconvName(form.encoding), "UTF-8").convert(utf8, 1, replacement);
}

[[noreturn]] void failCreate(const std::string& path, int error) {
    throw TAppError("Unable to create file \"" + path + "\": " + std::strerror(error));
}

[[noreturn]] void failOpen(const std::string& path, int error) {
    throw TAppError("Unable to open file \"" + path + "\": " + std::strerror(error));
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save really replaces: symbolic links followed to their end, which need not exist yet.
std::string saveTarget(const std::string& path) {
    std::string target = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return target;
        }
        if (hops == 40) failCreate(path, ELOOP);
        std::array<char, PATH_MAX> link{};
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) failCreate(path, errno);
        const std::string pointsTo(link.data(), static_cast<std::size_t>(length));
        target = pointsTo.starts_with('/') ? pointsTo : folderOf(target) + "/" + pointsTo;
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool flockWithoutWaiting(int fd, int operation) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

void writeProfileFile(const std::string& path, const std::string& editorText, TFileForm form) {
    const std::string bytes = fileBytes(editorText, form);
    const std::string target = saveTarget(path);

    // The old file stays open and locked until the new one has taken its place, so a program
    // that respects the lock never sees a half-written profile. Opening it for writing also
    // keeps the rule that a file the user may not write is not replaced.
    TFileDescriptor existing(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat existingInfo {};
    if (existing.get() >= 0) {
        if (!flockWithoutWaiting(existing.get(), LOCK_EX) || ::fstat(existing.get(), &existingInfo) != 0) {
            failCreate(path, errno);
        }
    } else if (errno != ENOENT) {
        failCreate(path, errno);
    }

    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    TTemporaryFile temporary(folderOf(target) + "/." + base + ".XXXXXX");
    if (temporary.fd() < 0) {
        failCreate(path, errno);
    }
    flockWithoutWaiting(temporary.fd(), LOCK_EX);
    // A new file is readable by its owner only (it holds a private key); mkostemp made it 0600.
    if (existing.get() >= 0) {
        if (existingInfo.st_uid != ::geteuid() || existingInfo.st_gid != ::getegid()) {
            // Only possible with the right to do so; otherwise the file becomes the saver's.
            [[maybe_unused]] const int ignored = ::fchown(temporary.fd(), existingInfo.st_uid, existingInfo.st_gid);
        }
        if (::fchmod(temporary.fd(), existingInfo.st_mode & 07777) != 0) {
            failCreate(path, errno);
        }
    }

    if (!writeAll(temporary.fd(), bytes) || ::fsync(temporary.fd()) != 0 || !temporary.close()) {
        throw TAppError("Stream write error");
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        failCreate(path, errno);
    }
    temporary.keep();
    TFileDescriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());  // the rename itself reaches the disk; a failure here loses nothing
    }
}

TLoadedProfile readProfileFile(const std::string& path) {
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || !flockWithoutWaiting(file.get(), LOCK_SH)) {
        failOpen(path, errno);
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            failOpen(path, errno);
        }
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }

    const std::string_view view(bytes);
    const auto fromUtf16 = [&](TTextEncoding encoding) {
        // An unpaired surrogate or a final odd byte shows as U+FFFD.
        TConverter converter("UTF-8", iconvName(encoding));
        return TLoadedProfile{converter.convert(view.substr(2), 2, "\xEF\xBF\xBD"), {encoding, true}};
    };
    if (view.starts_with(utf16LittleEndianMark)) return fromUtf16(TTextEncoding::utf16LittleEndian);
    if (view.starts_with(utf16BigEndianMark)) return fromUtf16(TTextEncoding::utf16BigEndian);
    if (view.starts_with(utf8Mark)) {
        return TLoadedProfile{bytes.substr(utf8Mark.size()), {TTextEncoding::utf8, true}};
    }
    return TLoadedProfile{std::move(bytes), {TTextEncoding::utf8, false}};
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
