// Build tool: wraps one PNG picture into an icon container of one image.
// Usage: make_ico INPUT.png OUTPUT.ico
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

void putLittleEndian(std::string& out, std::uint32_t value, int byteCount) {
    for (int i = 0; i < byteCount; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: make_ico INPUT.png OUTPUT.ico\n";
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    // The signature, then the IHDR chunk whose first fields are width and height.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
        std::cerr << argv[1] << ": not a PNG picture\n";
        return 1;
    }
    const std::uint32_t width = bigEndian32(png, 16);
    const std::uint32_t height = bigEndian32(png, 20);
    if (width == 0 || width > 256 || height == 0 || height > 256) {
        std::cerr << argv[1] << ": an icon holds pictures of at most 256 x 256\n";
        return 1;
    }

    std::string icon;
    putLittleEndian(icon, 0, 2);            // reserved
    putLittleEndian(icon, 1, 2);            // type: icon
    putLittleEndian(icon, 1, 2);            // one image
    putLittleEndian(icon, width % 256, 1);  // 0 stands for 256
    putLittleEndian(icon, height % 256, 1);
    putLittleEndian(icon, 0, 1);   // no palette
    putLittleEndian(icon, 0, 1);   // reserved
    putLittleEndian(icon, 1, 2);   // colour planes
    putLittleEndian(icon, 32, 2);  // bits per pixel
    putLittleEndian(icon, static_cast<std::uint32_t>(png.size()), 4);
    putLittleEndian(icon, 6 + 16, 4);  // the picture follows the one directory entry
    icon += png;

    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(icon.data(), static_cast<std::streamsize>(icon.size()));
    if (!output.flush()) {
        std::cerr << argv[2] << ": cannot write\n";
        return 1;
    }
    return 0;
}
