/*
 * Reads the program's compiled-in GResource bundle, registered once before the first lookup, and
 * turns its entries into byte strings, layout builders and pixbufs. A missing entry raises
 * TAppError naming the path. Layouts go to layoutDescription after the program's own widget type
 * is registered, and images are decoded as PNG.
 */
#include "ui/ui_resources.h"

#include <gdkmm/pixbuf.h>
#include <gdkmm/pixbufloader.h>
#include <giomm/resource.h>
#include <gtkmm/builder.h>

#include <mutex>
#include <optional>
#include <utility>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "ui/drop_down_accessible.h"
#include "ui/layout_description.h"

// Made by glib-compile-resources at build time.
void velmor_ui_register_resource();

namespace {

void registerResources() {
    static std::once_flag registered;
    // call_once registers the bundle exactly once, even when lookups begin on several threads.
    std::call_once(registered, [] { velmor_ui_register_resource(); });
}

std::optional<std::string> lookupResource(const std::string& path) {
    registerResources();
    // No error is collected: any failure, a missing path included, yields nullopt.
    GBytes* found = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (found == nullptr) {
        return std::nullopt;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(found, &size));
    // Copies the data so the GBytes can be released at once.
    std::string bytes{data, size};
    g_bytes_unref(found);
    return bytes;
}

Glib::RefPtr<Gdk::Pixbuf> pixbufFromPng(const std::string& bytes) {
    auto loader = Gdk::PixbufLoader::create("png");  // no content sniffing
    loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
    loader->close();
    return loader->get_pixbuf();
}

}  // namespace

std::string resourceBytes(const std::string& name) {
    // Takes a name relative to resourcePrefix, whereas layoutFromResource takes a full resource
    // path.
    const std::string path = resourcePrefix + name;
    std::optional<std::string> bytes = lookupResource(path);
    if (!bytes) {
        throw TAppError(formatText(tr("The resource \"{1}\" is missing"), path));
    }
    return *std::move(bytes);
}

Glib::RefPtr<Gtk::Builder> layoutFromResource(const std::string& path) {
    const std::optional<std::string> text = lookupResource(path);
    if (!text) {
        throw TAppError(formatText(tr("The window layout \"{1}\" is missing"), path));
    }
    return layoutFromText(*text);
}

Glib::RefPtr<Gtk::Builder> layoutFromText(const std::string& text) {
    // The layout names the program's own kinds of widget, which must be known before it is read.
    g_type_ensure(dropDownComboBoxType());
    return layoutDescription(text);
}

Glib::RefPtr<Gdk::Pixbuf> keyIcon() { return pixbufFromPng(resourceBytes("key.png")); }

Glib::RefPtr<Gdk::Pixbuf> aboutEmblem(int size) {
    auto emblem = pixbufFromPng(resourceBytes("emblem.png"));
    // For example, with size 48 a 48x48 emblem is returned as it is, while any other is scaled to
    // exactly 48x48 with bilinear filtering, without keeping its aspect ratio.
    if (emblem->get_width() == size && emblem->get_height() == size) {
        return emblem;
    }
    return emblem->scale_simple(size, size, Gdk::INTERP_BILINEAR);
}
