#include "ui/layout_description.h"

#include <gtk/gtk.h>
#include <gtkmm/builder.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"

namespace {

// The description as kept with its builder.
struct TDescription {
    std::string text;
    std::map<std::string, TDeclaredObject, std::less<>> objects;
};

constexpr const char* descriptionKey = "velmor-layout-description";

TAppError brokenLayout(const std::string& why) {
    return TAppError(formatText(tr("The window layout is broken: {1}"), why));
}

// Collects the objects a description declares, with their kinds and outermost objects.
struct TScan {
    GtkBuilder* builder = nullptr;
    TDescription* description = nullptr;
    std::vector<std::optional<std::string>> open;  // the elements around the parser: an object's name
};

void scanStart(GMarkupParseContext* /*context*/, const gchar* element, const gchar** names, const gchar** values,
               gpointer data, GError** error) {
    auto& scan = *static_cast<TScan*>(data);
    if (std::strcmp(element, "object") != 0) {
        scan.open.emplace_back();
        return;
    }
    const gchar* kind = nullptr;
    std::string name;
    for (std::size_t index = 0; names[index] != nullptr; ++index) {
        if (std::strcmp(names[index], "class") == 0) {
            kind = values[index];
        } else if (std::strcmp(names[index], "id") == 0) {
            name = values[index];
        }
    }
    // The toolkit has registered its kinds at start; only others are looked up the builder's
    // way, which also prepares their classes.
    GType type = kind != nullptr ? g_type_from_name(kind) : G_TYPE_INVALID;
    if (type == G_TYPE_INVALID && kind != nullptr) {
        type = gtk_builder_get_type_from_name(scan.builder, kind);
    }
    if (type == G_TYPE_INVALID) {
        g_set_error(error, GTK_BUILDER_ERROR, GTK_BUILDER_ERROR_INVALID_VALUE, "Invalid object type '%s'",
                    kind != nullptr ? kind : "");
        return;
    }
    std::string outermost = name;
    for (const std::optional<std::string>& around : scan.open) {
        if (around) {
            outermost = *around;
            break;
        }
    }
    if (!name.empty()) {
        scan.description->objects[name] = {type, outermost};
    }
    scan.open.emplace_back(name);
}

void scanEnd(GMarkupParseContext* /*context*/, const gchar* /*element*/, gpointer data, GError** /*error*/) {
    auto& scan = *static_cast<TScan*>(data);
    if (!scan.open.empty()) {
        scan.open.pop_back();
    }
}

const TDescription& descriptionOf(const Glib::RefPtr<Gtk::Builder>& layout) {
    const auto* description =
        static_cast<const TDescription*>(g_object_get_data(G_OBJECT(layout->gobj()), descriptionKey));
    if (description == nullptr) {
        throw TAppError(tr("The window layout has no description"));
    }
    return *description;
}

}  // namespace

Glib::RefPtr<Gtk::Builder> layoutDescription(const std::string& text) {
    auto builder = Gtk::Builder::create();
    // The builder reads the captions marked translatable in the program's catalogue; the domain
    // the description names is not read when only some of its objects are built.
    builder->set_translation_domain(textDomain);
    auto description = std::make_unique<TDescription>();
    description->text = text;

    TScan scan{builder->gobj(), description.get(), {}};
    const GMarkupParser parser{scanStart, scanEnd, nullptr, nullptr, nullptr};
    const std::unique_ptr<GMarkupParseContext, decltype(&g_markup_parse_context_free)> context{
        g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &scan, nullptr), &g_markup_parse_context_free};
    GError* failure = nullptr;
    // Like the builder, a description cut short is taken as far as it goes: the objects it
    // lacks tell.
    if (!g_markup_parse_context_parse(context.get(), text.data(), static_cast<gssize>(text.size()), &failure)) {
        const std::string why = failure->message;
        g_error_free(failure);
        throw brokenLayout(why);
    }
    g_object_set_data_full(G_OBJECT(builder->gobj()), descriptionKey, description.release(),
                           [](gpointer kept) { std::unique_ptr<TDescription>{static_cast<TDescription*>(kept)}; });
    return builder;
}

std::optional<TDeclaredObject> declaredObject(const Glib::RefPtr<Gtk::Builder>& layout, const std::string& name) {
    const TDescription& description = descriptionOf(layout);
    const auto found = description.objects.find(name);
    if (found == description.objects.end()) {
        return std::nullopt;
    }
    return found->second;
}

void buildLayoutObject(const Glib::RefPtr<Gtk::Builder>& layout, const std::string& name) {
    GtkBuilder* builder = layout->gobj();
    if (gtk_builder_get_object(builder, name.c_str()) != nullptr) {
        return;
    }
    const TDescription& description = descriptionOf(layout);
    gchar* names[] = {const_cast<gchar*>(name.c_str()), nullptr};
    GError* failure = nullptr;
    if (gtk_builder_add_objects_from_string(builder, description.text.data(), description.text.size(), names,
                                            &failure) == 0) {
        const std::string why = failure->message;
        g_error_free(failure);
        throw brokenLayout(why);
    }
    if (gtk_builder_get_object(builder, name.c_str()) == nullptr) {
        throw TAppError(formatText(tr("The window layout lacks the control \"{1}\""), name));
    }
}
