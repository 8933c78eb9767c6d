/*
 * Creates a uniquely named folder under the system's temporary directory, writes and reads files
 * in it by name, and removes the folder with everything in it on destruction.
 */
#include "support/openvpn_work_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

TOpenVpnWorkDir::TOpenVpnWorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-openvpn-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the pattern is copied into a writable buffer that
    // ends with a zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = buffer.data();
}

TOpenVpnWorkDir::~TOpenVpnWorkDir() {
    std::error_code ignored;
    // The error_code overload swallows failures, so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::string TOpenVpnWorkDir::write(const std::string& name, const std::string& text, mode_t mode) const {
    const std::string target = file(name);
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed open or a failed write shows up as a failed flush.
        if (!out.flush()) throw std::runtime_error("cannot write " + target);
    }
    if (::chmod(target.c_str(), mode) != 0) throw std::runtime_error("chmod " + target + ": " + std::strerror(errno));
    return target;
}

std::string TOpenVpnWorkDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    // A missing file reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
