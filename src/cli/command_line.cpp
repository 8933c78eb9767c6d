#include "cli/command_line.h"

#include <glib.h>

#include <charconv>
#include <memory>
#include <string_view>

namespace {

// A string GLib fills in and this side owns.
class TOptionText {
public:
    TOptionText() = default;
    TOptionText(const TOptionText&) = delete;
    TOptionText& operator=(const TOptionText&) = delete;
    ~TOptionText() { g_free(value_); }

    gpointer target() { return &value_; }
    std::optional<std::string> get() const { return value_ ? std::optional<std::string>{value_} : std::nullopt; }

private:
    gchar* value_ = nullptr;
};

// The arguments that are no options, in order.
class TOptionRest {
public:
    TOptionRest() = default;
    TOptionRest(const TOptionRest&) = delete;
    TOptionRest& operator=(const TOptionRest&) = delete;
    ~TOptionRest() { g_strfreev(values_); }

    gpointer target() { return &values_; }
    std::vector<std::string> get() const {
        std::vector<std::string> values;
        for (gchar** value = values_; value != nullptr && *value != nullptr; ++value) {
            values.emplace_back(*value);
        }
        return values;
    }

private:
    gchar** values_ = nullptr;
};

using TOptionContext = std::unique_ptr<GOptionContext, decltype(&g_option_context_free)>;

// GLib's own --help would print and end the process; this program answers --help itself.
TOptionContext makeContext(const char* summary, const GOptionEntry* entries) {
    TOptionContext context(g_option_context_new(nullptr), &g_option_context_free);
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_summary(context.get(), summary);
    g_option_context_set_description(context.get(), "See velmor-vpn-to-openvpn(1) for more.");
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    return context;
}

// The parser's message, or nothing when the arguments were understood.
std::optional<std::string> parseInto(GOptionContext* context, const std::vector<std::string>& arguments) {
    gchar** strv = g_new0(gchar*, arguments.size() + 1);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        strv[i] = g_strdup(arguments[i].c_str());
    }
    GError* error = nullptr;
    const gboolean parsed = g_option_context_parse_strv(context, &strv, &error);
    g_strfreev(strv);
    if (parsed) {
        return std::nullopt;
    }
    std::string message = error != nullptr ? error->message : "The arguments cannot be read";
    g_clear_error(&error);
    return message;
}

// The help text with our own usage line in place of GLib's, which cannot show a command.
THelpRequest helpText(GOptionContext* context, std::string_view usage) {
    gchar* text = g_option_context_get_help(context, TRUE, nullptr);
    std::string help = text != nullptr ? text : "";
    g_free(text);
    const std::size_t firstBlank = help.find("\n\n");
    return {"Usage:\n  " + std::string(usage) + (firstBlank == std::string::npos ? "" : help.substr(firstBlank))};
}

std::string tryHelp(std::string_view command) {
    return std::string(programName) + (command.empty() ? "" : " ") + std::string(command) + " --help";
}

TUsageError usageError(std::string message, std::string_view command) { return {std::move(message), tryHelp(command)}; }

GOptionEntry flag(const char* name, char shortName, gboolean* target, const char* description) {
    return {name, shortName, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, target, description, nullptr};
}

GOptionEntry text(const char* name, char shortName, TOptionText& target, const char* description, const char* valueName,
                  GOptionArg kind = G_OPTION_ARG_STRING) {
    return {name, shortName, G_OPTION_FLAG_NONE, kind, target.target(), description, valueName};
}

GOptionEntry rest(TOptionRest& target, const char* valueName) {
    return {G_OPTION_REMAINING, 0,       G_OPTION_FLAG_NONE, G_OPTION_ARG_FILENAME_ARRAY,
            target.target(),    nullptr, valueName};
}

constexpr GOptionEntry endOfEntries{nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr};

// The arguments a command's parser sees: the program's name, then everything after the command.
std::vector<std::string> afterCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> rest{programName};
    rest.insert(rest.end(), arguments.begin() + 2, arguments.end());
    return rest;
}

std::optional<long long> wholeDays(const std::string& text) {
    long long days = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
    if (error != std::errc{} || end != text.data() + text.size() || days < 0 || days > maximumWithinDays) {
        return std::nullopt;
    }
    return days;
}

TCommandRequest parseGenerate(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    TOptionText output, gateway, port, proto, os;
    TOptionRest unexpected;
    const GOptionEntry entries[] = {
        text("output", 'o', output, "Save the profile to FILE (a new file is readable by you alone)", "FILE",
             G_OPTION_ARG_FILENAME),
        text("gateway", 0, gateway, "The gateway (default: the first the provider lists)", "HOST"),
        text("port", 0, port, "The server port: 53, 80 or 1194 (default: 1194)", "PORT"),
        text("proto", 0, proto, "The protocol: tcp or udp (default: tcp)", "tcp|udp"),
        text("os", 0, os, "The client's system: windows, linux or macos (default: windows)", "OS"),
        flag("help", 'h', &help, "Show this help"),
        rest(unexpected, nullptr),
        endOfEntries,
    };
    const TOptionContext context = makeContext(
        "Runs the four provider steps (provider data, CA certificate, VPN capabilities, client\n"
        "certificate) and saves the OpenVPN profile they make, as \"Download OpenVPN Profile\" does.",
        entries);
    if (const auto problem = parseInto(context.get(), afterCommand(arguments))) {
        return usageError(*problem, "generate");
    }
    if (help) {
        return helpText(context.get(), std::string(programName) + " generate --output FILE [OPTION...]");
    }
    if (const auto extra = unexpected.get(); !extra.empty()) {
        return usageError("Unexpected argument \"" + extra.front() + "\"", "generate");
    }
    const std::optional<std::string> file = output.get();
    if (!file || file->empty()) {
        return usageError("generate needs --output FILE", "generate");
    }
    return TGenerateRequest{*file, gateway.get(), port.get(), proto.get(), os.get()};
}

TCommandRequest parseRenew(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    gboolean notify = FALSE;
    TOptionText within;
    TOptionRest files;
    const GOptionEntry entries[] = {
        text("if-expiring-within", 0, within,
             "Renew only when the certificate ends within DAYS days; otherwise change nothing", "DAYS"),
        flag("notify-on-failure", 0, &notify,
             "When renewing fails and the certificate ends within 7 days, say so in a desktop notification"),
        flag("help", 'h', &help, "Show this help"),
        rest(files, "FILE"),
        endOfEntries,
    };
    const TOptionContext context = makeContext(
        "Fetches a new client certificate and key and puts them in place of those in the profile\n"
        "FILE, which is saved again; nothing else in it changes.",
        entries);
    if (const auto problem = parseInto(context.get(), afterCommand(arguments))) {
        return usageError(*problem, "renew");
    }
    if (help) {
        return helpText(context.get(),
                        std::string(programName) + " renew FILE [--if-expiring-within DAYS] [--notify-on-failure]");
    }
    const std::vector<std::string> given = files.get();
    if (given.size() != 1 || given.front().empty()) {
        return usageError(given.empty() ? "renew needs the profile FILE" : "renew takes one profile FILE", "renew");
    }
    TRenewRequest request{given.front(), std::nullopt, notify == TRUE};
    if (const std::optional<std::string> days = within.get()) {
        request.ifExpiringWithinDays = wholeDays(*days);
        if (!request.ifExpiringWithinDays) {
            return usageError("--if-expiring-within takes a whole number of days from 0 to " +
                                  std::to_string(maximumWithinDays) + ", not \"" + *days + "\"",
                              "renew");
        }
    }
    return request;
}

TCommandRequest parseShow(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    TOptionRest files;
    const GOptionEntry entries[] = {
        flag("help", 'h', &help, "Show this help"),
        rest(files, "FILE"),
        endOfEntries,
    };
    const TOptionContext context = makeContext(
        "Shows the client certificate of the profile FILE: subject, issuer, validity and days left.", entries);
    if (const auto problem = parseInto(context.get(), afterCommand(arguments))) {
        return usageError(*problem, "show");
    }
    if (help) {
        return helpText(context.get(), std::string(programName) + " show FILE");
    }
    const std::vector<std::string> given = files.get();
    if (given.size() != 1 || given.front().empty()) {
        return usageError(given.empty() ? "show needs the profile FILE" : "show takes one profile FILE", "show");
    }
    return TShowRequest{given.front()};
}

TCommandRequest parseProgramOptions(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    gboolean version = FALSE;
    TOptionRest unexpected;
    const GOptionEntry entries[] = {
        flag("help", 'h', &help, "Show this help"),
        flag("version", 0, &version, "Show the program's version"),
        rest(unexpected, nullptr),
        endOfEntries,
    };
    const TOptionContext context = makeContext(
        "Without arguments the window starts. Commands, each with its own --help:\n"
        "  generate --output FILE [--gateway HOST] [--port PORT] [--proto tcp|udp] [--os OS]\n"
        "                 fetch a new certificate and key and save a new profile\n"
        "  renew FILE [--if-expiring-within DAYS]\n"
        "                 put a new certificate and key into the profile FILE\n"
        "  show FILE      show the certificate of the profile FILE",
        entries);
    std::vector<std::string> all = arguments;
    all.front() = programName;
    if (const auto problem = parseInto(context.get(), all)) {
        return usageError(*problem, "");
    }
    if (help) {
        return helpText(context.get(), std::string(programName) + " [COMMAND [OPTION...]]");
    }
    if (const auto extra = unexpected.get(); !extra.empty()) {
        return usageError("Unknown command \"" + extra.front() + "\"", "");
    }
    if (version) {
        return TVersionRequest{};
    }
    return usageError("No command given", "");
}

}  // namespace

TCommandRequest parseCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 2) {
        const std::string& command = arguments[1];
        if (command == "generate") return parseGenerate(arguments);
        if (command == "renew") return parseRenew(arguments);
        if (command == "show") return parseShow(arguments);
    }
    if (arguments.empty()) {
        return usageError("No command given", "");
    }
    return parseProgramOptions(arguments);
}
