/*
 * Prints a project tree as plain text, depth first: listtree writes a node's line, then one line
 * per property, then calls itself for the children with a greater depth. Each property value goes
 * through showvalue, which picks quoted text or a hex prefix. Names and types share the same
 * quoting, so a line break inside the data cannot split an output line.
 */
#include <cstdio>
#include <string>

#include "projtool.h"

namespace {

constexpr uint32_t textshown = 200;  // longer printable values are cut
constexpr uint32_t hexshown = 16;    // bytes shown of a binary value

// A quoted text with C escapes, so that every byte is visible.
std::string quote(const char* bytes, size_t count)
{
    std::string out = "\"";
    for (size_t i = 0; i < count; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char esc[8];
                // The unsigned char matters here: a signed 0xE4 would widen to ffffffe4 and
                // overrun the two digits. An escape such as \x1b takes four characters and a null.
                std::snprintf(esc, sizeof esc, "\\x%02x", c);
                out += esc;
            }
        }
    }
    return out + "\"";
}

std::string quote(const char* text) { return quote(text, std::char_traits<char>::length(text)); }

std::string showvalue(const propertyitem& item)
{
    if (istext(item.data, item.length)) {
        if (item.length <= textshown) return quote(item.data, item.length);
        // The dots stand outside the closing quote, so a cut value differs from one that ends in
        // dots itself.
        return quote(item.data, textshown) + "...";
    }
    std::string hex = "hex ";
    uint32_t shown = item.length < hexshown ? item.length : hexshown;
    for (uint32_t i = 0; i < shown; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(item.data[i]));
        hex += pair;
    }
    if (shown < item.length) hex += "...";
    return hex;
}

}  // namespace

void listtree(const folderitem& node, std::ostream& out, int depth)
{
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    out << indent << quote(node.name) << ' ' << quote(node.type) << " id=" << node.id << " number2=" << node.number2
        << " size=" << node.size << " offset=" << node.offset << " number5=" << node.number5
        << " container=" << int(node.container) << " flag2=" << int(node.flag2)
        << " compressed=" << int(node.compressed) << " done=" << int(node.done) << '\n';
    for (uint32_t i = 0; i < node.properties.count; ++i) {
        const propertyitem& item = node.properties.items[i];
        out << indent << "  . " << quote(item.name) << ' ' << quote(item.type) << ' ' << item.length << ' '
            << showvalue(item) << '\n';
    }
    // Children are followed under the same test that countnodes uses, so the listing and the node
    // count agree.
    if (node.container != 1) return;
    for (uint32_t i = 0; i < node.children.count; ++i) listtree(*node.children.items[i], out, depth + 1);
}
