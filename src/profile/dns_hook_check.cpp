#include "profile/dns_hook_check.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/translation.h"

namespace {

constexpr std::string_view hookScript = "/etc/openvpn/update-resolv-conf";

// The resolver configuration is read this far; a real one is a few lines.
constexpr std::size_t resolvConfBytes = 64 * 1024;

std::filesystem::path inRoot(const std::filesystem::path& root, std::string_view absolute) {
    return root / std::filesystem::path(absolute).relative_path();
}

// The script tests its resolver program with "-x"; root, which runs it, passes that test when
// any execute bit is set.
bool executableFile(const std::filesystem::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

// systemd-resolved answers the lookups when /etc/resolv.conf is its file (a link into
// /run/systemd/resolve) or names its stub listener.
bool resolvedAnswersLookups(const std::filesystem::path& root) {
    const std::filesystem::path resolvConf = inRoot(root, "/etc/resolv.conf");
    std::error_code error;
    if (std::filesystem::is_symlink(resolvConf, error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(resolvConf, error);
        if (!error && target.native().find("systemd/resolve/") != std::string::npos) {
            return true;
        }
    }
    std::ifstream file(resolvConf, std::ios::binary);
    std::string text(resolvConfBytes, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line == "nameserver 127.0.0.53") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

TDnsHookState dnsHookState(const std::string& rootFolder) {
    const std::filesystem::path root(rootFolder);
    // Under systemd-resolved even a working script leaves lookups outside the tunnel, so this
    // case comes first: its fix is a different hook, not a missing package.
    if (resolvedAnswersLookups(root)) return TDnsHookState::systemdResolved;
    std::error_code error;
    if (!std::filesystem::exists(inRoot(root, hookScript), error)) return TDnsHookState::scriptMissing;
    if (!executableFile(inRoot(root, "/sbin/resolvconf"))) return TDnsHookState::resolverMissing;
    return TDnsHookState::works;
}

bool holdsResolvConfHook(std::string_view profileText) {
    std::size_t start = 0;
    while (start < profileText.size()) {
        std::size_t end = profileText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = profileText.size();
        const std::string_view line = profileText.substr(start, end - start);
        for (const std::string_view directive : {"up ", "down "}) {
            if (line.size() == directive.size() + hookScript.size() && line.starts_with(directive) &&
                line.ends_with(hookScript)) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

std::optional<std::string> dnsHookNote(std::string_view profileText, const std::string& root,
                                       bool desktopConnection) {
    if (!holdsResolvConfHook(profileText)) return std::nullopt;
    switch (dnsHookState(root)) {
        case TDnsHookState::works:
            return std::nullopt;
        case TDnsHookState::scriptMissing:
            if (desktopConnection) {
                return tr(
                    "On this computer /etc/openvpn/update-resolv-conf is missing, so OpenVPN refuses the "
                    "profile's DNS lines: install the packages openvpn (which ships the script) and resolvconf. "
                    "The profile's desktop connections apply the VPN's DNS servers themselves.");
            }
            return tr(
                "On this computer /etc/openvpn/update-resolv-conf is missing, so OpenVPN refuses the "
                "profile's DNS lines: install the packages openvpn (which ships the script) and resolvconf, or "
                "import the profile into the desktop's network settings, which apply the VPN's DNS servers "
                "themselves.");
        case TDnsHookState::resolverMissing:
            if (desktopConnection) {
                return tr(
                    "On this computer /etc/openvpn/update-resolv-conf does nothing without /sbin/resolvconf, so "
                    "name lookups would go outside the tunnel: install the package resolvconf. The profile's "
                    "desktop connections apply the VPN's DNS servers themselves.");
            }
            return tr(
                "On this computer /etc/openvpn/update-resolv-conf does nothing without /sbin/resolvconf, so "
                "name lookups would go outside the tunnel: install the package resolvconf, or import the "
                "profile into the desktop's network settings, which apply the VPN's DNS servers themselves.");
        case TDnsHookState::systemdResolved:
            if (desktopConnection) {
                return tr(
                    "On this computer systemd-resolved answers name lookups and update-resolv-conf does not send "
                    "them all through the tunnel: install the package openvpn-systemd-resolved and use its up and "
                    "down lines in place of the profile's. The profile's desktop connections apply the VPN's DNS "
                    "servers themselves.");
            }
            return tr(
                "On this computer systemd-resolved answers name lookups and update-resolv-conf does not send "
                "them all through the tunnel: install the package openvpn-systemd-resolved and use its up and "
                "down lines in place of the profile's, or import the profile into the desktop's network "
                "settings, which apply the VPN's DNS servers themselves.");
    }
    return std::nullopt;
}
