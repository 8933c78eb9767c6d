#pragma once

// A screen reader's view of another process's windows: its accessible objects read through the
// accessibility bus (AT-SPI) named in AT_SPI_BUS_ADDRESS, and their actions carried out there.

#include <atspi/atspi.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace reader {

using namespace std::chrono_literals;

struct TUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using TAccessible = std::unique_ptr<AtspiAccessible, TUnref>;

inline std::string taken(gchar* text) {
    std::string kept = text != nullptr ? text : "";
    g_free(text);
    return kept;
}

// What was cached of an object is read anew: the window changes between two looks.
inline std::string nameOf(AtspiAccessible* object) {
    atspi_accessible_clear_cache(object);
    return taken(atspi_accessible_get_name(object, nullptr));
}

inline std::string descriptionOf(AtspiAccessible* object) {
    atspi_accessible_clear_cache(object);
    return taken(atspi_accessible_get_description(object, nullptr));
}

inline AtspiRole roleOf(AtspiAccessible* object) { return atspi_accessible_get_role(object, nullptr); }

inline bool hasState(AtspiAccessible* object, AtspiStateType state) {
    atspi_accessible_clear_cache(object);
    const std::unique_ptr<AtspiStateSet, TUnref> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

// The whole text of a text object; "" for others.
inline std::string textOf(AtspiAccessible* object) {
    const std::unique_ptr<AtspiText, TUnref> text(atspi_accessible_get_text_iface(object));
    if (!text) return "";
    const gint length = atspi_text_get_character_count(text.get(), nullptr);
    return taken(atspi_text_get_text(text.get(), 0, length, nullptr));
}

// Where the object is on the screen, or in its window; all zero when it cannot tell.
inline AtspiRect extentsOf(AtspiAccessible* object, AtspiCoordType coordinates = ATSPI_COORD_TYPE_SCREEN) {
    AtspiRect box{};
    const std::unique_ptr<AtspiComponent, TUnref> component(atspi_accessible_get_component_iface(object));
    if (!component) return box;
    if (AtspiRect* got = atspi_component_get_extents(component.get(), coordinates, nullptr)) {
        box = *got;
        g_free(got);
    }
    return box;
}

inline bool inside(const AtspiRect& inner, const AtspiRect& outer) {
    return inner.width > 0 && inner.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
}

// The first object under `root` (depth first, `root` included) for which `match` holds. Lists
// that manage their descendants (the file list) are not walked into: they may hold thousands.
inline TAccessible findUnder(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& match, int depth = 0) {
    if (match(root)) return TAccessible(static_cast<AtspiAccessible*>(g_object_ref(root)));
    if (depth > 40 || hasState(root, ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;
    atspi_accessible_clear_cache(root);
    const gint count = atspi_accessible_get_child_count(root, nullptr);
    for (gint index = 0; index < count && index < 1000; ++index) {
        const TAccessible child(atspi_accessible_get_child_at_index(root, index, nullptr));
        if (child) {
            if (TAccessible found = findUnder(child.get(), match, depth + 1)) return found;
        }
    }
    return nullptr;
}

inline std::function<bool(AtspiAccessible*)> named(AtspiRole role, const std::string& name) {
    return [role, name](AtspiAccessible* object) { return roleOf(object) == role && nameOf(object) == name; };
}

// The application of process `pid` on the bus; nothing until it has registered.
inline TAccessible program(pid_t pid) {
    const TAccessible desktop(atspi_get_desktop(0));
    const gint programs = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint index = 0; index < programs; ++index) {
        TAccessible candidate(atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
        if (candidate && static_cast<pid_t>(atspi_accessible_get_process_id(candidate.get(), nullptr)) == pid) {
            return candidate;
        }
    }
    return nullptr;
}

// The action named `action` ("click", "press") of the object, asked for.
inline bool act(AtspiAccessible* object, const std::string& action) {
    const std::unique_ptr<AtspiAction, TUnref> actions(atspi_accessible_get_action_iface(object));
    if (!actions) return false;
    const gint count = atspi_action_get_n_actions(actions.get(), nullptr);
    for (gint index = 0; index < count; ++index) {
        if (taken(atspi_action_get_action_name(actions.get(), index, nullptr)) == action) {
            return atspi_action_do_action(actions.get(), index, nullptr);
        }
    }
    return false;
}

// Waits, looking again every 50 ms, until `done` holds or `limit` passes; whether it held.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The first object of process `pid` for which `match` holds, once it is there within `limit`.
inline TAccessible waitForObject(pid_t pid, const std::function<bool(AtspiAccessible*)>& match,
                                 std::chrono::milliseconds limit = 20s) {
    TAccessible found;
    waitFor(
        [&] {
            if (const TAccessible application = program(pid)) found = findUnder(application.get(), match);
            return found != nullptr;
        },
        limit);
    return found;
}

}  // namespace reader
