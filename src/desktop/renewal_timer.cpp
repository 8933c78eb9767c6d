#include "desktop/renewal_timer.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/c_release.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "desktop/systemd_unit_name.h"
#include "desktop/systemd_user_manager.h"

namespace {

std::optional<std::string> resolved(const std::string& path) {
    const std::unique_ptr<char, TRelease<::free>> real(::realpath(path.c_str(), nullptr));
    if (!real) return std::nullopt;
    return std::string(real.get());
}

void switchOn(TUserServiceManager& manager, const std::string& unit) {
    const bool linked = manager.enable(unit);
    try {
        manager.start(unit);
    } catch (...) {
        // A timer enabled but not running would start at the next login after a refusal now.
        if (linked) {
            try {
                manager.disable(unit);
            } catch (const std::exception&) {
                // The start's error is the one to tell; the state read afterwards shows the rest.
            }
        }
        throw;
    }
}

void switchOff(TUserServiceManager& manager, const std::string& unit) {
    try {
        manager.stop(unit);
    } catch (const TTimerRefusal& refusal) {
        // A timer the manager does not know runs nowhere: there is nothing to stop.
        if (refusal.name() != "org.freedesktop.systemd1.NoSuchUnit") throw;
    }
    try {
        manager.disable(unit);
    } catch (const TTimerRefusal& refusal) {
        // Without the template nothing can be enabled either.
        if (refusal.name() != "org.freedesktop.systemd1.NoSuchUnit") throw;
    }
}

}  // namespace

std::string absoluteProfilePath(const std::string& file) {
    const std::optional<std::string> real = resolved(file);
    if (!real) {
        throw TAppError(
            formatText(tr("Unable to find the profile \"{1}\": {2}"), quotedText(file), std::strerror(errno)));
    }
    struct stat status {};
    if (::stat(real->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw TAppError(formatText(tr("\"{1}\" is not a profile file"), quotedText(file)));
    }
    return *real;
}

std::string timerProfilePath(const std::string& file) {
    if (const std::optional<std::string> real = resolved(file)) return *real;
    std::error_code failed;
    const std::filesystem::path given = std::filesystem::absolute(file, failed).lexically_normal();
    if (given.has_filename()) {
        if (const std::optional<std::string> folder = resolved(given.parent_path().string())) {
            return (std::filesystem::path(*folder) / given.filename()).string();
        }
    }
    return given.string();
}

TRenewalTimerState renewalTimerState(const std::string& file, TTimerDeadline deadline) {
    const std::string profile = absoluteProfilePath(file);
    const std::string unit = renewalTimerUnit(profile);
    TSystemdUserManager manager(deadline);
    return manager.state(profile, unit);
}

TRenewalTimerState switchRenewalTimer(TUserServiceManager& manager, const std::string& profile, bool on) {
    const std::string unit = renewalTimerUnit(profile);
    if (on) {
        switchOn(manager, unit);
    } else {
        switchOff(manager, unit);
    }
    return manager.state(profile, unit);
}

TRenewalTimerState switchRenewalTimer(const std::string& profile, bool on, TTimerDeadline deadline) {
    // Both names are checked before the manager is asked anything.
    renewalTimerUnit(profile);
    TSystemdUserManager manager(deadline);
    return switchRenewalTimer(manager, profile, on);
}
