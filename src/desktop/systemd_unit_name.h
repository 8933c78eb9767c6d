#pragma once

#include <string>
#include <string_view>

// How systemd names the units of one profile: the package's templates velmor-vpn-renew@.timer
// and velmor-vpn-renew@.service, instantiated with the profile's absolute path escaped.

// `path` escaped as systemd escapes a path for a unit name: leading, trailing and repeated "/"
// dropped, the root alone as "-", every other "/" as "-", and as "\xNN" every byte other than
// ASCII letters, digits, ":", "_" and ".", and a "." that would come first. `path` is taken as
// it is: "." and ".." are not resolved.
std::string systemdEscapedPath(std::string_view path);

// The timer unit of the profile at `absolutePath`. Raises TAppError when its name, or the name
// of the service it starts, would be longer than systemd takes (255 bytes).
std::string renewalTimerUnit(std::string_view absolutePath);

// The service the timer starts: the same instance, ".service" for ".timer".
std::string renewalServiceUnit(std::string_view timerUnit);

// `unit` as a shell takes it back unchanged: in single quotes when it holds anything but
// letters, digits and "@-_.:", so that systemd's "\x20" reaches systemctl as it is.
std::string shellQuotedUnit(std::string_view unit);
