#pragma once

#include <sys/stat.h>

#include <string>

// A temporary folder for one openvpn run (configuration, keys, logs, the files bound over the
// machine's), removed with everything in it when the object goes.
class TOpenVpnWorkDir {
public:
    TOpenVpnWorkDir();
    ~TOpenVpnWorkDir();
    TOpenVpnWorkDir(const TOpenVpnWorkDir&) = delete;
    TOpenVpnWorkDir& operator=(const TOpenVpnWorkDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes `text` to the file `name` with permission bits `mode`; returns the file's path.
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};
