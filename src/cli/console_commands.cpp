#include "cli/console_commands.h"

#include <sys/stat.h>

#include <array>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/command_line.h"
#include "cli/console_view.h"
#include "cli/desktop_report.h"
#include "cli/terminal_text.h"
#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/shown_message.h"
#include "core/translation.h"
#include "desktop/connection_record.h"
#include "desktop/desktop_addition.h"
#include "desktop/desktop_renewal.h"
#include "desktop/desktop_update_text.h"
#include "desktop/renewal_timer.h"
#include "desktop/systemd_unit_name.h"
#include "notify/renewal_failure_notice.h"
#include "profile/certificate_validity.h"
#include "profile/dns_hook_check.h"
#include "profile/private_file_write.h"
#include "profile/profile_builder.h"
#include "profile/profile_file.h"
#include "provider/fixed_addresses.h"
#include "provider/provider_steps.h"
#include "renew/renewable_profile.h"
#include "renew/renewal.h"

namespace {

// A list is quoted in a message up to this many entries, a value up to this many bytes.
constexpr std::size_t quotedEntries = 50;
constexpr std::size_t quotedBytes = 200;

std::string quotedValue(std::string_view value) {
    if (value.size() <= quotedBytes) {
        return std::string(value);
    }
    return std::string(value.substr(0, quotedBytes)) + "...";
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// One of the four lists of the profile tab and what the command line asks of it.
struct TListChoice {
    TChoiceList list;
    const std::optional<std::string>& wanted;
    const char* unknownMessage;  // "Unknown gateway \"{1}\"; valid gateways: {2}", a message key
    const char* noneMessage;     // "The provider lists no gateways", a message key
    bool namedInLowerCase;       // the option takes "tcp" for the entry "TCP"
};

std::string validEntries(const std::vector<std::string>& entries, bool namedInLowerCase) {
    std::string joined;
    for (std::size_t i = 0; i < entries.size() && i < quotedEntries; ++i) {
        joined += (i ? ", " : "") + (namedInLowerCase ? lowerCase(entries[i]) : entries[i]);
    }
    if (entries.size() > quotedEntries) {
        joined = formatText(tr("{1} and {2} more"), joined, std::to_string(entries.size() - quotedEntries));
    }
    return joined;
}

// The entry to select: the one asked for, or the one the capabilities step preselected.
int chosenIndex(const TConsoleView& view, const TListChoice& choice) {
    const std::vector<std::string>& entries = view.listEntries(choice.list);
    if (!choice.wanted) {
        if (view.selectedIndex(choice.list) < 0) {
            throw TAppError(tr(choice.noneMessage));
        }
        return view.selectedIndex(choice.list);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (sameIgnoringCase(entries[i], *choice.wanted)) {
            return static_cast<int>(i);
        }
    }
    throw TAppError(formatText(tr(choice.unknownMessage), quotedValue(*choice.wanted),
                               validEntries(entries, choice.namedInLowerCase)));
}

// An error of one step of a command: the step's name, the window's message and its cause.
class TStepError : public std::runtime_error {
public:
    TStepError(const std::string& step, const TAppError& error)
        : std::runtime_error(step + ": " + messageWithFullStop(error.what())), cause_(error.cause()) {}
    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};

// Runs `action` as the step `name`, so that its error says which step failed.
template <typename TAction>
void inStep(const std::string& name, TAction&& action) {
    try {
        action();
    } catch (const TAppError& error) {
        throw TStepError(name, error);
    }
}

// `what` is a message key with the address as {1}: "Provider document {1}".
std::string fetchStep(const char* what, std::string_view url) { return formatText(tr(what), quotedText(url)); }

// A Linux profile whose DNS lines would do nothing on this computer says so, with the fix.
void noteDnsHook(std::string_view profileText, std::ostream& stream, bool desktopConnection = false) {
    if (const std::optional<std::string> note = dnsHookNote(profileText, "/", desktopConnection)) {
        stream << formatText(tr("Note: {1}"), *note) << "\n";
    }
}

std::string validityLine(std::string_view profileText) {
    return validityText(clientCertificateValidity(profileText), certificateNow(), utcDateTimeText);
}

// The window's road: the four steps, Generate, the user's choices in the lists, Download.
void generate(const TGenerateRequest& request, const TConsoleContext& context) {
    // Every fetch of a client certificate makes the provider issue one: a save that would fail
    // is found first.
    checkPrivateFileTarget(request.output);
    TProviderState state;
    TConsoleView view;
    inStep(fetchStep(N_("Provider document {1}"), context.settings.providerDocUrl),
           [&] { GetProviderData(state, view, context.settings); });
    inStep(fetchStep(N_("CA certificate {1}"), state.caCertUri), [&] { GetCACertData(state, view, context.settings); });
    inStep(fetchStep(N_("Service document {1}"), serviceDocumentUrl(state)),
           [&] { GetCapData(state, view, context.settings); });

    // Checked before a client certificate is asked for, so a wrong choice costs none.
    const std::array<TListChoice, 4> choices{{
        {TChoiceList::cmbGateway, request.gateway, N_("Unknown gateway \"{1}\"; valid gateways: {2}"),
         N_("The provider lists no gateways"), false},
        {TChoiceList::cmbPort, request.port, N_("Unknown port \"{1}\"; valid ports: {2}"),
         N_("The provider lists no ports"), false},
        {TChoiceList::cmbProto, request.proto, N_("Unknown protocol \"{1}\"; valid protocols: {2}"),
         N_("The provider lists no protocols"), true},
        {TChoiceList::cmbOS, request.os, N_("Unknown operating system \"{1}\"; valid operating systems: {2}"),
         N_("The provider lists no operating systems"), true},
    }};
    std::array<int, 4> chosen{};
    for (std::size_t i = 0; i < choices.size(); ++i) {
        chosen[i] = chosenIndex(view, choices[i]);
    }

    inStep(fetchStep(N_("Client certificate {1}"), clientCertificateUrl(state)),
           [&] { GetCertData(state, view, context.settings); });
    btnGenerateClick(state, view);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (view.selectedIndex(choices[i].list) != chosen[i]) {
            view.selectListItem(choices[i].list, chosen[i]);
            choiceListChanged(state, view, choices[i].list);
        }
    }
    const std::string profile = view.editorText(TEditor::profileMemo);
    if (profile.empty()) {
        throw TAppError(
            tr("The provider's answers make no profile: the CA certificate or the client certificate is empty"));
    }

    view.saveFile = request.output;
    saveEditorToFile(view, TEditor::profileMemo, state.selectedGateway + ".ovpn");
    context.out << terminalText(formatText(tr("Saved the profile for {1} (port {2}, {3}, {4}) to {5}"),
                                           state.selectedGateway, state.selectedPort, state.selectedProto,
                                           state.selectedOS, request.output))
                << "\n"
                << terminalText(validityLine(profile)) << "\n";
    noteDnsHook(profile, context.err);
}

void addToDesktop(const TAddToDesktopRequest& request, const TConsoleContext& context) {
    TDesktopAddition addition;
    try {
        addition = addProfileToDesktop(request.file, request.name);
    } catch (const TAppError& refused) {
        throw TAppError(formatText(tr("No desktop connection was added: {1}"), refused.what()), refused.cause());
    }
    const std::string named = quotedText(addition.name);
    if (addition.leftAlone) {
        context.err << terminalText(formatText(tr("The desktop connection \"{1}\" holds no certificate of this "
                                                  "profile any more and was left as it is."),
                                               quotedText(*addition.leftAlone)))
                    << "\n";
    }
    context.out << terminalText(formatText(addition.updated ? tr("Updated the desktop connection \"{1}\"")
                                                            : tr("Added the desktop connection \"{1}\""),
                                           named))
                << "\n";
    if (addition.nameTaken) {
        context.err << terminalText(formatText(tr("Another desktop connection is also named \"{1}\"; give this one "
                                                  "a name of its own with --name."),
                                               named))
                    << "\n";
    }
}

// The message, then the cause where it is known, each on a line of its own.
void reportFailure(const TConsoleContext& context, const std::string& message, const std::string& cause) {
    context.err << terminalText(message) << "\n";
    if (!cause.empty()) context.err << terminalText(quotedText(cause)) << "\n";
}

// The message and cause of any error a command raises, as reportFailure prints them.
std::pair<std::string, std::string> failureOf(const std::exception& error) {
    if (const auto* step = dynamic_cast<const TStepError*>(&error)) return {step->what(), step->cause()};
    if (const auto* app = dynamic_cast<const TAppError*>(&error)) return {messageWithFullStop(app->what()), app->cause()};
    return {messageWithFullStop(error.what()), {}};
}

// The Renew tab's road: Load, Renew certificate, Save new profile over the loaded file. Then,
// whether the certificate was due or not and even when renewing failed, the desktop
// connections made from the profile are brought up to its certificate, so a run mends what
// an earlier one left behind.
int renew(const TRenewRequest& request, const TConsoleContext& context) {
    TProviderState state;
    TConsoleView view;
    view.openFile = request.file;
    view.saveFile = request.file;
    btnLoadProfileClick(state, view);
    const std::string loaded = view.editorText(TEditor::renewMemo);
    // What can be known without the provider is checked before it is asked for a certificate;
    // a profile that cannot be renewed whole is left alone, its connections too.
    inStep(request.file, [&] { refuseUnrenewableProfile(loaded); });

    int status = exitSuccess;
    try {
        const std::optional<TCertificateValidity> validity = clientCertificateValidity(loaded);
        // A certificate that cannot be read is renewed: a new one is what mends it.
        if (request.ifExpiringWithinDays && validity &&
            !expiresWithin(*validity, certificateNow(), *request.ifExpiringWithinDays)) {
            context.out << terminalText(request.file + ": " + validityLine(loaded)) << "\n"
                        << formatText(trn("Not renewed: the certificate lasts more than {1} day.",
                                          "Not renewed: the certificate lasts more than {1} days.",
                                          static_cast<unsigned long>(*request.ifExpiringWithinDays)),
                                      std::to_string(*request.ifExpiringWithinDays))
                        << "\n";
        } else {
            checkPrivateFileTarget(request.file);
            recordCurrentCertificate(request.file, loaded);
            inStep(fetchStep(N_("Client certificate {1}"), context.settings.renewCertUrl),
                   [&] { btnRenewCertClick(state, view, context.settings); });
            btnSaveProfileClick(state, view);
            const std::string renewed = view.editorText(TEditor::renewMemo);
            context.out << terminalText(formatText(tr("Renewed the certificate in {1}"), request.file)) << "\n"
                        << terminalText(validityLine(renewed)) << "\n";
            noteDnsHook(renewed, context.err, recordNamesConnections(request.file));
        }
    } catch (const std::exception& error) {
        // Printed before the notice is tried: the journal has the error whatever the desktop does.
        const auto [message, cause] = failureOf(error);
        reportFailure(context, message, cause);
        status = exitFailure;
        if (request.notifyOnFailure) {
            if (const auto validity = clientCertificateValidity(loaded)) {
                noticeFailedRenewal(request.file, validity->notAfter, message, cause);
            }
        }
    }

    // The profile as it is on disk now: renewed, or as it was loaded.
    const std::string current = view.editorText(TEditor::renewMemo);
    const TDesktopUpdate desktop = updateDesktopConnections(request.file, current, loaded);
    if (reportDesktopUpdate(desktop, context.out, context.err) != exitSuccess) {
        if (request.notifyOnFailure && status == exitSuccess) {
            // The connections left behind hold an older certificate: its end is what counts.
            std::optional<TCertificateTime> ends;
            for (const TConnectionOutcome& connection : desktop.connections) {
                if (connection.heldUntil && connection.state != TConnectionState::updated &&
                    connection.state != TConnectionState::current && (!ends || *connection.heldUntil < *ends)) {
                    ends = connection.heldUntil;
                }
            }
            if (!ends) {
                if (const auto validity = clientCertificateValidity(loaded)) ends = validity->notAfter;
            }
            if (ends) noticeFailedRenewal(request.file, *ends, firstDesktopFailure(desktop), desktop.unknownCause);
        }
        status = exitFailure;
    }
    return status;
}

void show(const TShowRequest& request, const TConsoleContext& context) {
    TConsoleView view;
    loadFileIntoEditor(view, TEditor::renewMemo, request.file);
    const std::optional<TCertificateValidity> validity = clientCertificateValidity(view.editorText(TEditor::renewMemo));
    if (!validity) {
        throw TAppError(formatText(tr("No client certificate found in \"{1}\""), quotedValue(request.file)));
    }
    const TCertificateTime now = certificateNow();
    std::string days = std::to_string(daysLeft(*validity, now));
    if (isExpired(*validity, now)) {
        days += " (expired)";
    } else if (isNotValidYet(*validity, now)) {
        const long long wait = daysUntilValid(*validity, now);
        days += formatText(trn(" (not valid yet: valid in {1} day)", " (not valid yet: valid in {1} days)",
                               static_cast<unsigned long>(wait)),
                           std::to_string(wait));
    }
    context.out << terminalText("Subject: " + validity->subject + "\nIssuer: " + validity->issuer +
                                "\nValid from: " + utcDateTimeText(validity->notBefore) +
                                "\nValid until: " + utcDateTimeText(validity->notAfter) + "\nDays left: " + days)
                << "\n";
    noteDnsHook(view.editorText(TEditor::renewMemo), context.out);
    reportDesktopConnections(desktopConnectionsOf(request.file, view.editorText(TEditor::renewMemo)), context.out);
    std::string renewal;
    try {
        renewal = automaticRenewalText(renewalTimerState(request.file));
    } catch (const TAppError& unknown) {
        // The field and state stay English; the cause is the one `auto-renew` gives.
        renewal = "Automatic renewal: unknown, " + std::string(unknown.what());
        if (!unknown.cause().empty()) renewal += " (" + unknown.cause() + ")";
    }
    context.out << terminalText(renewal) << "\n";
}

// The path the timer is named after. `on` needs a profile that `renew` can renew, refused in
// `renew`'s own words; `off` needs no file, and says so when it is gone.
std::string timerProfile(const TAutoRenewRequest& request, const TConsoleContext& context) {
    if (request.on) {
        const std::string profile = absoluteProfilePath(request.file);
        TConsoleView view;
        loadFileIntoEditor(view, TEditor::renewMemo, request.file);
        inStep(request.file, [&] { refuseUnrenewableProfile(view.editorText(TEditor::renewMemo)); });
        return profile;
    }
    const std::string profile = timerProfilePath(request.file);
    struct stat status {};
    if (::stat(profile.c_str(), &status) != 0) {
        context.out << terminalText(formatText(tr("The profile {1} is gone; its timer is switched off all the same."),
                                               profile))
                    << "\n";
    }
    return profile;
}

// Switches the profile's renewal timer and says what the user manager reports afterwards;
// a state other than the one asked for ends in exitFailure.
int autoRenew(const TAutoRenewRequest& request, const TConsoleContext& context) {
    const std::string profile = timerProfile(request, context);
    TRenewalTimerState state;
    inStep(formatText(tr("Automatic renewal of {1}"), profile),
           [&] { state = switchRenewalTimer(profile, request.on); });
    context.out << terminalText(formatText(request.on ? tr("Switched on the daily renewal of {1} ({2})")
                                                      : tr("Switched off the daily renewal of {1} ({2})"),
                                           profile, shellQuotedUnit(state.unit)))
                << "\n"
                << terminalText(automaticRenewalText(state)) << "\n";
    if (request.on ? state.enabled() && state.active : !state.enabled() && !state.active) return exitSuccess;
    context.err << terminalText(formatText(
                       request.on ? tr("Automatic renewal of {1}: the user service manager does not report the timer "
                                       "enabled and running.")
                                  : tr("Automatic renewal of {1}: the user service manager still reports the timer "
                                       "enabled or running."),
                       profile))
                << "\n";
    return exitFailure;
}

template <typename... TCases>
struct TOverloaded : TCases... {
    using TCases::operator()...;
};

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, const TConsoleContext& context) {
    try {
        return std::visit(TOverloaded{
                              [&](const TGenerateRequest& request) {
                                  generate(request, context);
                                  return exitSuccess;
                              },
                              [&](const TRenewRequest& request) { return renew(request, context); },
                              [&](const TAutoRenewRequest& request) { return autoRenew(request, context); },
                              [&](const TAddToDesktopRequest& request) {
                                  addToDesktop(request, context);
                                  return exitSuccess;
                              },
                              [&](const TShowRequest& request) {
                                  show(request, context);
                                  return exitSuccess;
                              },
                              [&](const THelpRequest& help) {
                                  context.out << help.text;
                                  return exitSuccess;
                              },
                              [&](const TVersionRequest&) {
                                  context.out << programName << " " << programVersion << "\n";
                                  return exitSuccess;
                              },
                              [&](const TUsageError& error) {
                                  context.err << programName << ": " << terminalText(error.message) << "\n"
                                              << formatText(tr("Try \"{1}\"."), error.tryHelp) << "\n";
                                  return exitUsage;
                              },
                          },
                          parseCommandLine(arguments));
    } catch (const std::exception& error) {
        const auto [message, cause] = failureOf(error);
        reportFailure(context, message, cause);
        return exitFailure;
    }
}
