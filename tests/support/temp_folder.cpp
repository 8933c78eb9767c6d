/*
 * Creates a uniquely named folder under the system's temporary directory, writes and reads files
 * in it, and removes the whole tree in the destructor; the static helpers work on any path.
 */
#include "support/temp_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TTempFolder::TTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so `pattern` then holds the created folder's own
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = pattern;
}

TTempFolder::~TTempFolder() {
    // Removal errors are dropped, so the destructor never throws even if the folder is already
    // gone.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TTempFolder::write(const std::string& name, const std::string& text, std::optional<mode_t> mode) const {
    const std::string target = file(name);
    {
        // trunc replaces any earlier content; the inner scope closes the stream before chmod runs.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + target);
    }
    if (mode && ::chmod(target.c_str(), *mode) != 0) {
        throw std::runtime_error("chmod " + target + ": " + std::strerror(errno));
    }
    return target;
}

std::string TTempFolder::read(const std::string& name) const { return readFile(file(name)); }

std::string TTempFolder::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> TTempFolder::entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error_code the iterator does not throw: a missing or unreadable folder yields an
    // empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}
