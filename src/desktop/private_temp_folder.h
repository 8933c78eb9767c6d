#pragma once

#include <string>
#include <vector>

// A folder readable by the user alone, in the user's runtime folder (else the temporary one),
// for copies that a library must read from a file; removed with everything written into it
// when the object goes.
class TPrivateTempFolder {
public:
    TPrivateTempFolder();
    ~TPrivateTempFolder();
    TPrivateTempFolder(const TPrivateTempFolder&) = delete;
    TPrivateTempFolder& operator=(const TPrivateTempFolder&) = delete;

    // Writes a new file `name` holding `text`, readable by the user alone; returns its path.
    std::string write(const std::string& name, const std::string& text);

private:
    std::string path_;
    std::vector<std::string> files_;
};
