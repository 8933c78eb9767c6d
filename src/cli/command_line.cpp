/*
 * Turns the program's arguments into one TCommandRequest. parseCommandLine takes a known command
 * only from the second argument and hands the whole vector to that command's parser; anything else
 * goes to parseProgramOptions. Each parser builds a GOptionEntry table whose targets are locals,
 * some owned by TOptionText and TOptionRest, and runs a GOptionContext with GLib's own help
 * switched off. It then checks, in a fixed order, parse errors, --help, stray or missing
 * arguments, and each text value's conversion to UTF-8. Every failure becomes a TUsageError
 * carrying its message and the "--help" hint for the same command.
 */
#include "cli/command_line.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <memory>
#include <string_view>

#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "provider/provider_steps.h"

namespace {

// A string GLib fills in and this side owns.
class TOptionText {
public:
    TOptionText() = default;
    TOptionText(const TOptionText&) = delete;
    TOptionText& operator=(const TOptionText&) = delete;
    // g_free accepts null, so an option that never appeared frees nothing.
    ~TOptionText() { g_free(value_); }

    // The pointer's address goes into the entry as its target, and GLib stores an allocated string
    // there when the option appears; this object then frees it.
    gpointer target() { return &value_; }
    // Nothing means the option was absent, while an empty string means it was given empty, and the
    // parsers report those two cases differently.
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
        // The pointer stays null when no plain argument came, so the loop checks both the array
        // and its null terminator.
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
    // With GLib's help switched off, -h and --help reach each table's own "help" flag like any
    // other option.
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_summary(context.get(), summary);
    // GLib looks the summary, the description and the options' texts up in the program's catalogue.
    g_option_context_set_translation_domain(context.get(), textDomain);
    // N_ only marks the text for extraction; the lookup happens when GLib builds the help, through
    // the domain set above.
    g_option_context_set_description(context.get(), N_("See velmor-vpn-to-openvpn(1) for more."));
    g_option_context_add_main_entries(context.get(), entries, textDomain);
    return context;
}

// The parser's message, or nothing when the arguments were understood.
std::optional<std::string> parseInto(GOptionContext* context, const std::vector<std::string>& arguments) {
    // The parser may remove the items it consumes and free them, so it gets a GLib-allocated copy
    // instead of the caller's strings; g_new0 leaves the last slot null as the terminator.
    gchar** strv = g_new0(gchar*, arguments.size() + 1);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        strv[i] = g_strdup(arguments[i].c_str());
    }
    GError* error = nullptr;
    const gboolean parsed = g_option_context_parse_strv(context, &strv, &error);
    // The copy is freed on success and on failure alike, because the results have already been
    // written to the entries' targets.
    g_strfreev(strv);
    if (parsed) {
        return std::nullopt;
    }
    // A failure without a GError still yields a message, so a failed parse always has text to
    // show.
    std::string message = error != nullptr ? error->message : tr("The arguments cannot be read");
    g_clear_error(&error);
    return message;
}

// The help text with our own usage line in place of GLib's, which cannot show a command.
THelpRequest helpText(GOptionContext* context, std::string_view usage) {
    // TRUE asks for the main group's help. A null result leaves the text empty, and then only the
    // usage line is returned.
    gchar* text = g_option_context_get_help(context, TRUE, nullptr);
    std::string help = text != nullptr ? text : "";
    g_free(text);
    // GLib's help opens with its own usage line. Everything from the first blank line on is kept
    // after the custom usage: for "Usage:\n  prog [OPTION…]\n\nRuns…", that part is "\n\nRuns…".
    const std::size_t firstBlank = help.find("\n\n");
    return {tr("Usage:") + "\n  " + std::string(usage) +
            (firstBlank == std::string::npos ? "" : help.substr(firstBlank))};
}

std::string tryHelp(std::string_view command) {
    // For example, "renew" gives "<program> renew --help", while the empty command used for
    // program-level errors gives "<program> --help" without a doubled space.
    return std::string(programName) + (command.empty() ? "" : " ") + std::string(command) + " --help";
}

// Every parser reports through this helper, so each message carries the hint for the command it
// came from.
TUsageError usageError(std::string message, std::string_view command) { return {std::move(message), tryHelp(command)}; }

// The help's placeholders: GLib shows an option's in the user's words ("--output=DATEI"), and
// the usage lines do the same.
// TRANSLATORS: the help's placeholders, in capitals, stand for what the user types
constexpr const char* fileWord = N_("FILE");
constexpr const char* daysWord = N_("DAYS");
constexpr const char* nameWord = N_("NAME");
constexpr const char* hostWord = N_("HOST");
constexpr const char* portWord = N_("PORT");
constexpr const char* systemWord = N_("OS");
// COMMAND and OPTION appear only in the usage lines, never as an entry's placeholder.
constexpr const char* commandWord = N_("COMMAND");
constexpr const char* optionWord = N_("OPTION");

// G_OPTION_ARG_NONE sets the gboolean to TRUE when the switch appears; otherwise it keeps the
// caller's FALSE.
GOptionEntry flag(const char* name, char shortName, gboolean* target, const char* description) {
    return {name, shortName, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, target, description, nullptr};
}

// Every value is taken as the bytes typed: GLib's own conversion of a text option fails with a
// message that names neither the option nor the value. Text options are converted below.
GOptionEntry text(const char* name, char shortName, TOptionText& target, const char* description,
                  const char* valueName) {
    // G_OPTION_ARG_FILENAME stores the bytes unconverted, and optionText does the conversion
    // afterwards so that it can name the option on failure.
    return {name, shortName, G_OPTION_FLAG_NONE, G_OPTION_ARG_FILENAME, target.target(), description, valueName};
}

// Bytes as a message shows them: valid UTF-8 as it is, any other byte as \xNN.
std::string shownBytes(std::string_view bytes) {
    std::string shown;
    const char* at = bytes.data();
    const char* end = bytes.data() + bytes.size();
    while (at < end) {
        const char* validEnd = nullptr;
        // validEnd points to the first invalid byte, or to end when the rest is valid; an embedded
        // NUL also stops it and is shown as \x00.
        g_utf8_validate(at, end - at, &validEnd);
        shown.append(at, validEnd);
        if (validEnd == end) break;
        constexpr std::string_view digits = "0123456789ABCDEF";
        // For example, in "a\xFFb" the valid "a" is appended, 0xFF becomes \xFF (high nibble 15,
        // low nibble 15), and scanning resumes at "b".
        const auto byte = static_cast<unsigned char>(*validEnd);
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0xF];
        // Skipping one byte always makes progress, so the loop ends even on input that is entirely
        // invalid.
        at = validEnd + 1;
    }
    return shown;
}

// A text option's value in UTF-8, converted from the user's locale; an error names the option.
struct TOptionValue {
    // At most one member is set: text when the conversion worked, problem when it failed, and
    // neither when the option was absent.
    std::optional<std::string> text;
    std::optional<std::string> problem;
};

TOptionValue optionText(std::string_view option, const std::optional<std::string>& bytes) {
    if (!bytes) return {};
    GError* error = nullptr;
    gsize written = 0;
    // written is the converted length, so the result is built from it rather than from a search
    // for a terminator.
    gchar* converted = g_locale_to_utf8(bytes->data(), static_cast<gssize>(bytes->size()), nullptr, &written, &error);
    if (converted == nullptr) {
        const char* charset = nullptr;
        // The charset is looked up only to name it in the message. The GError's own text is
        // dropped in favour of one that shows the option and its bytes.
        g_get_charset(&charset);
        g_clear_error(&error);
        return {std::nullopt, formatText(tr("{1} \"{2}\" is not text in the locale's character set ({3})"), option,
                                         shownBytes(*bytes), charset ? charset : "?")};
    }
    std::string text(converted, written);
    g_free(converted);
    return {std::move(text), std::nullopt};
}

GOptionEntry rest(TOptionRest& target, const char* valueName) {
    // G_OPTION_REMAINING collects every argument that is not an option, in order. Parsers that
    // take no plain arguments still register it, so a stray word can be reported.
    return {G_OPTION_REMAINING, 0,       G_OPTION_FLAG_NONE, G_OPTION_ARG_FILENAME_ARRAY,
            target.target(),    nullptr, valueName};
}

// GLib's parser stops the table at the entry whose long name is null.
constexpr GOptionEntry endOfEntries{nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr};

// The arguments a command's parser sees: the program's name, then everything after the command.
std::vector<std::string> afterCommand(const std::vector<std::string>& arguments) {
    // The program's name takes the place of argv[0], because GLib skips the first element, and the
    // command word at index 1 is dropped. Callers reach this only with at least two arguments,
    // which begin() + 2 requires.
    std::vector<std::string> rest{programName};
    rest.insert(rest.end(), arguments.begin() + 2, arguments.end());
    return rest;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    // Compares ASCII letters only, independent of the locale. The length check comes first because
    // a bounded case-insensitive compare would otherwise accept a prefix.
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The list's entry that `value` names, letter case aside, or nothing.
template <std::size_t count>
std::optional<std::string> fixedChoice(const std::array<std::string_view, count>& entries, std::string_view value) {
    // The entry itself is returned, so a value typed in another letter case comes back in the
    // list's spelling.
    for (const std::string_view entry : entries) {
        if (sameIgnoringCase(entry, value)) return std::string(entry);
    }
    return std::nullopt;
}

template <std::size_t count>
std::string choicesText(const std::array<std::string_view, count>& entries) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        std::string lower(entries[i]);
        for (char& c : lower) c = g_ascii_tolower(c);
        // With entries a, b, c: i=0 gives "a", i=1 appends ", b", and i=2 formats "{1} or {2}"
        // into "a, b or c" in the translated wording. Two entries give "a or b", and one gives
        // "a".
        text = i == 0 ? lower : i + 1 == count ? formatText(tr("{1} or {2}"), text, lower) : text + ", " + lower;
    }
    return text;
}

std::optional<long long> wholeDays(const std::string& text) {
    long long days = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
    // Only the whole text as one number passes. "7x" stops early, " 7" and "+7" do not parse, a
    // value too large for long long reports out of range, and "-3" parses but falls below zero.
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
        {"output", 'o', G_OPTION_FLAG_NONE, G_OPTION_ARG_FILENAME, output.target(),
         N_("Save the profile to FILE (a new file is readable by you alone)"), fileWord},
        text("gateway", 0, gateway, N_("The gateway (default: the first the provider lists)"), hostWord),
        text("port", 0, port, N_("The server port: 53, 80 or 1194 (default: 1194)"), portWord),
        text("proto", 0, proto, N_("The protocol: tcp or udp (default: tcp)"), "tcp|udp"),
        text("os", 0, os, N_("The client's system: windows, linux or macos (default: windows)"), systemWord),
        flag("help", 'h', &help, N_("Show this help")),
        rest(unexpected, nullptr),
        endOfEntries,
    };
    const TOptionContext context =
        makeContext(N_("Runs the four provider steps (provider data, CA certificate, VPN capabilities, client\n"
                       "certificate) and saves the OpenVPN profile they make, as \"Download OpenVPN Profile\" does."),
                    entries);
    // Parse errors come first, so an unknown option is reported even when --help is given as well.
    if (const auto problem = parseInto(context.get(), afterCommand(arguments))) {
        return usageError(*problem, "generate");
    }
    // --help wins over every later check: with it, a missing --output or a bad value goes
    // unreported.
    if (help) {
        return helpText(context.get(),
                        formatText("{1} generate --output {2} [{3}...]", programName, tr(fileWord), tr(optionWord)));
    }
    // Only the first stray word is named, and shownBytes keeps any undecodable bytes visible.
    if (const auto extra = unexpected.get(); !extra.empty()) {
        return usageError(formatText(tr("Unexpected argument \"{1}\""), shownBytes(extra.front())), "generate");
    }
    const std::optional<std::string> file = output.get();
    // Absent and empty are told apart so that the message says which case it is.
    if (!file || file->empty()) {
        return usageError(
            file ? tr("--output needs a file name, not an empty one") : tr("generate needs --output FILE"), "generate");
    }
    // The output name stays as the bytes typed because it is a file name; only the other text
    // options go through optionText.
    TGenerateRequest request{*file, {}, {}, {}, {}};
    const TOptionValue gatewayValue = optionText("--gateway", gateway.get());
    if (gatewayValue.problem) return usageError(*gatewayValue.problem, "generate");
    request.gateway = gatewayValue.text;

    // The fixed lists are known without the provider, so a wrong choice costs no request.
    struct TFixedOption {
        const char* name;
        const TOptionText& bytes;
        // A reference into request, so the loop fills the request directly.
        std::optional<std::string>& target;
        // Each lambda captures nothing and so converts to this plain function pointer, which lets
        // three lists of different sizes share one struct type.
        std::optional<std::string> (*choose)(std::string_view);
        std::string choices;
    };
    const std::array<TFixedOption, 3> fixedOptions{{
        {"--port", port, request.port, [](std::string_view value) { return fixedChoice(portChoices, value); },
         choicesText(portChoices)},
        {"--proto", proto, request.proto, [](std::string_view value) { return fixedChoice(protoChoices, value); },
         choicesText(protoChoices)},
        {"--os", os, request.os, [](std::string_view value) { return fixedChoice(osChoices, value); },
         choicesText(osChoices)},
    }};
    // Options are checked in the table's order, so when several values are bad only the first one,
    // --port before --proto before --os, is reported.
    for (const TFixedOption& option : fixedOptions) {
        const TOptionValue value = optionText(option.name, option.bytes.get());
        if (value.problem) return usageError(*value.problem, "generate");
        // An absent option leaves its target empty.
        if (!value.text) continue;
        option.target = option.choose(*value.text);
        if (!option.target) {
            return usageError(formatText(tr("{1} takes {2}, not \"{3}\""), option.name, option.choices,
                                         quotedText(*value.text, maxQuotedBytes)),
                              "generate");
        }
    }
    return request;
}

// The one FILE a command takes, or the usage error that says what is wrong with the names given.
std::variant<std::string, TUsageError> oneFile(const std::vector<std::string>& given, std::string_view command) {
    const std::string name(command);
    // The checks run in order: none given, more than one, then an empty name. So "renew a ''"
    // reports the count, not the empty name.
    if (given.empty()) return usageError(formatText(tr("{1} needs the profile FILE"), name), command);
    if (given.size() > 1) return usageError(formatText(tr("{1} takes one profile FILE"), name), command);
    if (given.front().empty()) {
        return usageError(formatText(tr("{1} needs a profile FILE, not an empty name"), name), command);
    }
    return given.front();
}

TCommandRequest parseRenew(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    gboolean notify = FALSE;
    TOptionText within;
    TOptionRest files;
    const GOptionEntry entries[] = {
        text("if-expiring-within", 0, within,
             N_("Renew only when the certificate ends within DAYS days; otherwise change nothing"), daysWord),
        flag("notify-on-failure", 0, &notify,
             N_("When renewing fails and the certificate ends within 7 days, say so in a desktop notification")),
        flag("help", 'h', &help, N_("Show this help")),
        rest(files, fileWord),
        endOfEntries,
    };
    const TOptionContext context =
        makeContext(N_("Fetches a new client certificate and key and puts them in place of those in the profile\n"
                       "FILE, which is saved again; nothing else in it changes."),
                    entries);
    if (const auto problem = parseInto(context.get(), afterCommand(arguments))) {
        return usageError(*problem, "renew");
    }
    if (help) {
        return helpText(context.get(), formatText("{1} renew {2} [--if-expiring-within {3}] [--notify-on-failure]",
                                                  programName, tr(fileWord), tr(daysWord)));
    }
    const auto file = oneFile(files.get(), "renew");
    if (const auto* problem = std::get_if<TUsageError>(&file)) return *problem;
    // notify == TRUE turns the gboolean into a bool. The day limit starts empty and is set only
    // from a valid --if-expiring-within.
    TRenewRequest request{std::get<std::string>(file), std::nullopt, notify == TRUE};
    const TOptionValue days = optionText("--if-expiring-within", within.get());
    if (days.problem) return usageError(*days.problem, "renew");
    if (days.text) {
        // For example, "30" stores 30, while "30.5" or "-1" leaves the limit empty and the usage
        // error below follows.
        request.ifExpiringWithinDays = wholeDays(*days.text);
        if (!request.ifExpiringWithinDays) {
            return usageError(
                formatText(tr("--if-expiring-within takes a whole number of days from 0 to {1}, not \"{2}\""),
                           std::to_string(maximumWithinDays), quotedText(*days.text, maxQuotedBytes)),
                "renew");
        }
    }
    return request;
}

TCommandRequest parseShow(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    TOptionRest files;
    const GOptionEntry entries[] = {
        flag("help", 'h', &help, N_("Show this help")),
        rest(files, fileWord),
        endOfEntries,
    };
    const TOptionContext context = makeContext(
        N_("Shows the client certificate of the profile FILE: subject, issuer, validity and days left."), entries);
    if (const auto problem = parseInto(context.get(), afterCommand(arguments))) {
        return usageError(*problem, "show");
    }
    if (help) {
        return helpText(context.get(), formatText("{1} show {2}", programName, tr(fileWord)));
    }
    const auto file = oneFile(files.get(), "show");
    if (const auto* problem = std::get_if<TUsageError>(&file)) return *problem;
    return TShowRequest{std::get<std::string>(file)};
}

TCommandRequest parseAddToDesktop(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    TOptionText name;
    TOptionRest files;
    const GOptionEntry entries[] = {
        text("name", 'n', name, N_("The connection's name (by default the gateway and the protocol)"), nameWord),
        flag("help", 'h', &help, N_("Show this help")),
        rest(files, fileWord),
        endOfEntries,
    };
    const TOptionContext context =
        makeContext(N_("Makes the profile FILE a VPN connection of the desktop's network settings, private to you,\n"
                       "through NetworkManager's OpenVPN plugin; a connection made from FILE before is updated."),
                    entries);
    if (const auto problem = parseInto(context.get(), afterCommand(arguments))) {
        return usageError(*problem, "add-to-desktop");
    }
    if (help) {
        return helpText(context.get(),
                        formatText("{1} add-to-desktop {2} [--name {3}]", programName, tr(fileWord), tr(nameWord)));
    }
    const auto file = oneFile(files.get(), "add-to-desktop");
    if (const auto* problem = std::get_if<TUsageError>(&file)) return *problem;
    TAddToDesktopRequest request{std::get<std::string>(file), std::nullopt};
    const TOptionValue given = optionText("--name", name.get());
    if (given.problem) return usageError(*given.problem, "add-to-desktop");
    if (given.text) {
        // An empty --name is rejected only after conversion; an absent --name leaves the request's
        // name empty.
        if (given.text->empty()) return usageError(tr("--name needs a name, not an empty text"), "add-to-desktop");
        request.name = *given.text;
    }
    return request;
}

TCommandRequest parseAutoRenew(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    TOptionRest words;
    const GOptionEntry entries[] = {
        flag("help", 'h', &help, N_("Show this help")),
        rest(words, "on|off FILE"),
        endOfEntries,
    };
    const TOptionContext context =
        makeContext(N_("Switches the daily renewal of the profile FILE on or off: the systemd user timer\n"
                       "velmor-vpn-renew@PATH.timer, enabled and started, or stopped and disabled.\n"
                       "on takes only a profile that renew can renew; off takes the path of a profile\n"
                       "that is gone too, and switches off the timer named after it."),
                    entries);
    if (const auto problem = parseInto(context.get(), afterCommand(arguments))) {
        return usageError(*problem, "auto-renew");
    }
    if (help) {
        return helpText(context.get(), formatText("{1} auto-renew on|off {2}", programName, tr(fileWord)));
    }
    std::vector<std::string> given = words.get();
    if (given.empty()) return usageError(tr("auto-renew needs on or off and the profile FILE"), "auto-renew");
    constexpr std::array<std::string_view, 2> switches{"on", "off"};
    // The switch word and the file both arrive as plain arguments, and the first must be on or off
    // in any letter case. For example, "auto-renew OFF a.ovpn" chooses "off" and gives a request
    // with on false.
    const std::optional<std::string> chosen = fixedChoice(switches, given.front());
    if (!chosen) {
        return usageError(formatText(tr("auto-renew takes on or off, not \"{1}\""),
                                     quotedText(shownBytes(given.front()), maxQuotedBytes)),
                          "auto-renew");
    }
    // With the switch removed, oneFile sees only what follows, so "auto-renew on" reports the
    // missing FILE.
    given.erase(given.begin());
    const auto file = oneFile(given, "auto-renew");
    if (const auto* problem = std::get_if<TUsageError>(&file)) return *problem;
    return TAutoRenewRequest{std::get<std::string>(file), *chosen == "on"};
}

TCommandRequest parseProgramOptions(const std::vector<std::string>& arguments) {
    gboolean help = FALSE;
    gboolean version = FALSE;
    TOptionRest unexpected;
    const GOptionEntry entries[] = {
        flag("help", 'h', &help, N_("Show this help")),
        flag("version", 0, &version, N_("Show the program's version")),
        rest(unexpected, nullptr),
        endOfEntries,
    };
    const TOptionContext context =
        makeContext(N_("Without arguments the window starts. Commands, each with its own --help:\n"
                       "  generate --output FILE [--gateway HOST] [--port PORT] [--proto tcp|udp] [--os OS]\n"
                       "                 fetch a new certificate and key and save a new profile\n"
                       "  renew FILE [--if-expiring-within DAYS] [--notify-on-failure]\n"
                       "                 put a new certificate and key into the profile FILE and into the\n"
                       "                 desktop's VPN connections made from it\n"
                       "  show FILE      show the certificate of the profile FILE and the desktop's VPN\n"
                       "                 connections made from it\n"
                       "  add-to-desktop FILE [--name NAME]\n"
                       "                 make the profile FILE a VPN connection of the desktop\n"
                       "  auto-renew on|off FILE\n"
                       "                 switch the daily renewal of the profile FILE on or off"),
                    entries);
    // Unlike the command parsers, this one parses the whole vector with only argv[0] replaced, so
    // the first word remains to be caught as an unknown command. The caller passes at least one
    // argument, so front() exists.
    std::vector<std::string> all = arguments;
    all.front() = programName;
    if (const auto problem = parseInto(context.get(), all)) {
        return usageError(*problem, "");
    }
    if (help) {
        return helpText(context.get(), formatText("{1} [{2} [{3}...]]", programName, tr(commandWord), tr(optionWord)));
    }
    if (const auto extra = unexpected.get(); !extra.empty()) {
        // A command name at index 1 never gets here, but one placed later does. "prog --version
        // generate" reports generate as an unknown command.
        return usageError(formatText(tr("Unknown command \"{1}\""), shownBytes(extra.front())), "");
    }
    // --version counts only after stray words are ruled out, so "--version foo" is a usage error.
    if (version) {
        return TVersionRequest{};
    }
    // Reached when the options were understood but neither --help nor --version was given,
    // including the bare program name.
    return usageError(tr("No command given"), "");
}

}  // namespace

TCommandRequest parseCommandLine(const std::vector<std::string>& arguments) {
    // A command is recognised only as the first argument after the program's name; anything else
    // there, options included, goes to the program's own parser.
    if (arguments.size() >= 2) {
        const std::string& command = arguments[1];
        if (command == "generate") return parseGenerate(arguments);
        if (command == "renew") return parseRenew(arguments);
        if (command == "show") return parseShow(arguments);
        if (command == "add-to-desktop") return parseAddToDesktop(arguments);
        if (command == "auto-renew") return parseAutoRenew(arguments);
    }
    // An empty vector has no argv[0] to replace, so it is answered here; a vector holding only the
    // program's name goes on and ends as No command given.
    if (arguments.empty()) {
        return usageError(tr("No command given"), "");
    }
    return parseProgramOptions(arguments);
}
