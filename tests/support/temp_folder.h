#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

// A temporary folder for one test (profiles, configuration, keys, logs), removed with
// everything in it when the object goes.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& prefix = "velmor-test");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes `text` to the file `name`, with permission bits `mode` when given (otherwise as
    // the process's file-creation mask leaves them); returns the file's path.
    std::string write(const std::string& name, const std::string& text,
                      std::optional<mode_t> mode = std::nullopt) const;
    std::string read(const std::string& name) const;

    // The whole content of a file anywhere, "" when it cannot be read.
    static std::string readFile(const std::string& path);
    // The names in a folder anywhere, without "." and "..", in no order; none when it cannot be read.
    static std::vector<std::string> entriesOf(const std::string& folder);

private:
    std::string path_;
};
