/*
 * Builds the About text from translated prose followed by one credit line that carries the program
 * version, the author's name and the project page.
 */
#include "ui/about_text.h"

#include "core/formatted_text.h"
#include "core/translation.h"
#include "provider/fixed_addresses.h"

std::string aboutText() {
    std::string text = tr(
        "This is a simple application that helps you retrive the VPN configuration data from Velmor servers and "
        "convert it into OpenVPN configuration files (.ovpn), if you're unable (or unwilling) to use their VPN "
        "application and prefer to use a standard OpenVPN application.\n"
        "\n"
        "The application will guide you through obtaining the OpenVPN profile file, buttons and dropdowns will get "
        "activated after you've already executed a required step. Once you retrieved all the information from the "
        "Velmor servers, you will only need to play with the settings (and the textfield is editable) on the OpenVPN "
        "Profile tab and press the Download OpenVPN Profile button when you're done, to download as many profiles "
        "as you want/need.\n"
        "\n");
    // The template is translated with its placeholders still in it, and only then are {1}, {2} and
    // {3} filled from the three arguments in order; the author's name goes through tr as well.
    text += formatText(tr("Velmor VPN to OpenVPN version {1} by {2}. For more information visit {3}"), programVersion,
                       tr(authorName.data()), projectPageUrl);
    return text;
}
