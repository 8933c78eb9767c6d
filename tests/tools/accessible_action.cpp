// accessible_action PID NAME ACTION: carries out the action ACTION (for example "click") of the
// push button named NAME in the program with process id PID, through the accessibility bus, as a
// screen reader or an automation tool does.
// accessible_action PID NAME insert-text TEXT: types TEXT at the start of the text field NAME.
// Exits 0 once the action was asked for, 1 when no such control or action was found within ten
// seconds, 2 on a wrong command line.

#include <atspi/atspi.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

struct TUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using TAccessible = std::unique_ptr<AtspiAccessible, TUnref>;

std::string nameOf(AtspiAccessible* accessible) {
    gchar* name = atspi_accessible_get_name(accessible, nullptr);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

// Depth first; the tree of a window is small, and its parts are bounded by depth.
TAccessible findControl(AtspiAccessible* node, AtspiRole role, const std::string& name, int depth) {
    if (depth > 40) return nullptr;
    if (atspi_accessible_get_role(node, nullptr) == role && nameOf(node) == name) {
        return TAccessible{static_cast<AtspiAccessible*>(g_object_ref(node))};
    }
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children && i < 1000; ++i) {
        const TAccessible child{atspi_accessible_get_child_at_index(node, i, nullptr)};
        if (child) {
            if (TAccessible found = findControl(child.get(), role, name, depth + 1)) return found;
        }
    }
    return nullptr;
}

TAccessible findProgram(pid_t pid) {
    const TAccessible desktop{atspi_get_desktop(0)};
    const gint programs = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < programs; ++i) {
        TAccessible program{atspi_accessible_get_child_at_index(desktop.get(), i, nullptr)};
        if (program && static_cast<pid_t>(atspi_accessible_get_process_id(program.get(), nullptr)) == pid) {
            return program;
        }
    }
    return nullptr;
}

bool doAction(AtspiAccessible* button, const std::string& actionName) {
    AtspiAction* action = atspi_accessible_get_action_iface(button);
    if (action == nullptr) return false;
    const std::unique_ptr<AtspiAction, TUnref> hold{action};
    const gint actions = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < actions; ++i) {
        gchar* name = atspi_action_get_action_name(action, i, nullptr);
        const bool match = name != nullptr && actionName == name;
        g_free(name);
        if (match) return atspi_action_do_action(action, i, nullptr);
    }
    return false;
}

bool insertText(AtspiAccessible* field, const std::string& text) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(field);
    if (editable == nullptr) return false;
    const std::unique_ptr<AtspiEditableText, TUnref> hold{editable};
    return atspi_editable_text_insert_text(editable, 0, text.c_str(), static_cast<gint>(text.size()), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const bool typing = argc == 5 && std::string{argv[3]} == "insert-text";
    if (argc != 4 && !typing) {
        std::cerr << "usage: accessible_action PID NAME ACTION | PID NAME insert-text TEXT\n";
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
    if (atspi_init() < 0) return 1;
    // The program registers on the bus a little after it starts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (std::chrono::steady_clock::now() < end) {
        if (const TAccessible program = findProgram(pid)) {
            const AtspiRole role = typing ? ATSPI_ROLE_TEXT : ATSPI_ROLE_PUSH_BUTTON;
            if (const TAccessible control = findControl(program.get(), role, argv[2], 0)) {
                return (typing ? insertText(control.get(), argv[4]) : doAction(control.get(), argv[3])) ? 0 : 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    std::cerr << "accessible_action: no control \"" << argv[2] << "\" in process " << pid << "\n";
    return 1;
}
