/*
 * Converts between JSON descriptions and folderitem trees. loaddescription parses a file and
 * limits its depth, and buildtree then has a describer fill the nodes from the top down, appending
 * "source" files to the package on the way. describetree goes the other way and writes a tree back
 * as JSON that buildtree accepts. Both directions share the same byte-to-character mapping, so
 * text bytes survive the round trip. The depth check has to come before building, because fillnode
 * calls itself for each level.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "projtool.h"

namespace {

// Texts in the stream are ANSI bytes. In a description each character of a
// JSON string stands for one byte (U+0000 to U+00FF), so every byte string
// has exactly one spelling and comes back unchanged.
std::string jsontext(const char* bytes, size_t count)
{
    std::string utf8;
    for (size_t i = 0; i < count; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // Bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives C3 A9.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// Stops at the first zero byte, so it suits names and types; property data goes through the form
// with a count.
std::string jsontext(const char* text) { return jsontext(text, std::strlen(text)); }

// The JSON parser has checked that the text is valid UTF-8.
bool ansibytes(const std::string& utf8, std::string& bytes)
{
    bytes.clear();
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            // U+0080 to U+00FF are exactly the characters whose UTF-8 form starts with C2 or C3,
            // so another lead byte means the character does not fit in one byte. C3 A9 gives (3 <<
            // 6) | 0x29 = 0xE9. After a false return, bytes holds only the part converted so far.
            bytes += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

std::string hextext(const char* bytes, uint32_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(static_cast<size_t>(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// Returns -1 for anything that is not a hex digit; both letter cases are accepted, though hextext
// writes lower case only.
int hexdigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The keys a node may have. A new node field must be added here as well as in fillnode and
// describetree, or checkkeys refuses what describetree writes.
const char* const nodekeys[] = {"name", "type", "id", "number2", "size", "offset", "number5", "container",
                                "flag2", "compressed", "done", "source", "properties", "children"};
const char* const propertykeys[] = {"name", "type", "text", "hex", "file"};
constexpr size_t maxstring = 255;       // a string field holds one length byte
constexpr size_t maxtype = folderitem::typesize - 1;
constexpr size_t maxcount = 65535;      // property and child counts are u16

// Reads one description file; every failure becomes a message naming the
// file, the JSON place and, where known, the node.
class describer {
public:
    // basedir_ keeps its closing slash so that names can simply be appended: "proj/app.json" gives
    // "proj/", and a path without a slash gives "", the current folder.
    describer(const std::string& path, packagewriter* package) : path_(path), package_(package)
    {
        size_t slash = path.find_last_of("/\\");
        basedir_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

    // On failure the half-filled tree is freed and null returned, but source files already
    // appended stay in the package, which the caller then has to discard.
    std::unique_ptr<folderitem> build(const description& doc, std::string& error)
    {
        auto root = std::make_unique<folderitem>();
        root->root = root.get();
        if (!fillnode(doc, *root, "")) return failed(error, message_);
        return root;
    }

private:
    std::unique_ptr<folderitem> failed(std::string& error, const std::string& text)
    {
        error = text;
        return nullptr;
    }

    // Returns false in each case, so a check can record its message and leave in one statement. An
    // empty place is the root and is shown as "/".
    bool fail(const std::string& where, const std::string& what)
    {
        message_ = path_ + ": " + (where.empty() ? "/" : where) + ": " + what;
        return false;
    }

    static std::string quoted(const std::string& key) { return "\"" + key + "\""; }

    // An unknown key is an error rather than ignored, so a misspelt optional key cannot quietly
    // leave a field at its default.
    bool checkkeys(const description& j, const std::string& where, const char* const* known, size_t count)
    {
        for (const auto& item : j.items()) {
            bool ok = false;
            for (size_t i = 0; i < count && !ok; ++i) ok = item.key() == known[i];
            if (!ok) return fail(where, "unknown key " + quoted(item.key()));
        }
        return true;
    }

    // A text field: a JSON string of single-byte characters, at most limit bytes.
    bool text(const description& j, const char* key, const std::string& where, size_t limit, std::string& out,
              bool required, const std::string& fallback = "")
    {
        auto it = j.find(key);
        if (it == j.end()) {
            if (required) return fail(where, quoted(key) + " is missing");
            out = fallback;
            return true;
        }
        if (!it->is_string()) return fail(where, quoted(key) + " must be a string");
        // Converted before the length check, so the limit counts stored bytes: 255 characters like
        // U+00E9 fit, although they take 510 bytes in UTF-8.
        if (!ansibytes(it->get<std::string>(), out))
            return fail(where, quoted(key) + " holds a character beyond U+00FF; texts are single bytes");
        if (out.size() > limit)
            return fail(where, quoted(key) + " is " + std::to_string(out.size()) + " bytes long; at most " +
                                   std::to_string(limit) + " fit");
        // These fields are passed on as zero-terminated strings, where an inner zero would cut off
        // the rest.
        if (out.find('\0') != std::string::npos) return fail(where, quoted(key) + " must not hold a zero character");
        return true;
    }

    // A missing key leaves out untouched, so the node keeps the value it was created with.
    bool number(const description& j, const char* key, const std::string& where, uint32_t& out)
    {
        auto it = j.find(key);
        if (it == j.end()) return true;
        // The type is tested before the value is taken. -1 and 1.0 fail the first test, 4294967296
        // the second.
        if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
            return fail(where, quoted(key) + " must be a whole number from 0 to 4294967295");
        out = static_cast<uint32_t>(it->get<uint64_t>());
        return true;
    }

    // Unlike number, this writes out even when the key is missing, using the fallback.
    bool flag(const description& j, const char* key, const std::string& where, unsigned char& out, bool fallback)
    {
        auto it = j.find(key);
        if (it == j.end()) {
            out = fallback ? 1 : 0;
            return true;
        }
        if (!it->is_boolean()) return fail(where, quoted(key) + " must be true or false");
        out = it->get<bool>() ? 1 : 0;
        return true;
    }

    bool readfile(const std::string& name, const std::string& where, const char* what, std::string& bytes)
    {
        std::string full = resolve(name);
        std::ifstream in(full, std::ios::binary);
        if (!in) return fail(where, std::string("cannot open the ") + what + " " + quoted(full) + ": " + std::strerror(errno));
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (in.bad()) return fail(where, std::string("cannot read the ") + what + " " + quoted(full));
        return true;
    }

    // Relative names count from the description's folder, not the current one: "img/a.bmp" named
    // in "proj/app.json" is "proj/img/a.bmp". A leading slash of either kind or a drive letter
    // with a colon makes a name absolute.
    std::string resolve(const std::string& name) const
    {
        bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
        return absolute ? name : basedir_ + name;
    }

    // Gets a property's bytes from exactly one of three sources. Unlike the name and type fields,
    // a value may hold zero bytes and is not bound by the 255-byte limit.
    bool value(const description& p, const std::string& where, std::string& bytes)
    {
        int given = static_cast<int>(p.contains("text")) + static_cast<int>(p.contains("hex")) +
                    static_cast<int>(p.contains("file"));
        if (given != 1) return fail(where, "give exactly one of \"text\", \"hex\" or \"file\"");
        if (p.contains("text")) {
            if (!p["text"].is_string()) return fail(where, "\"text\" must be a string");
            if (!ansibytes(p["text"].get<std::string>(), bytes))
                return fail(where, "\"text\" holds a character beyond U+00FF; write such bytes as \"hex\"");
            return true;
        }
        if (p.contains("hex")) {
            if (!p["hex"].is_string()) return fail(where, "\"hex\" must be a string");
            const std::string hex = p["hex"].get<std::string>();
            bytes.clear();
            // high holds the first digit of a pair, or -1 when none is waiting. White space is
            // skipped even inside a pair, so "4 1" gives the single byte 0x41; a digit still
            // waiting at the end means an odd count.
            int high = -1;
            for (size_t i = 0; i < hex.size(); ++i) {
                char c = hex[i];
                if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
                int d = hexdigit(c);
                if (d < 0) return fail(where, "\"hex\" holds " + quoted(std::string(1, c)) + " at position " + std::to_string(i) + ", not a hex digit");
                if (high < 0) {
                    high = d;
                } else {
                    bytes += static_cast<char>(high << 4 | d);
                    high = -1;
                }
            }
            if (high >= 0) return fail(where, "\"hex\" has an odd number of digits");
            return true;
        }
        if (!p["file"].is_string()) return fail(where, "\"file\" must be a string");
        return readfile(p["file"].get<std::string>(), where, "file", bytes);
    }

    bool fillproperties(const description& list, folderitem& node, const std::string& where)
    {
        if (!list.is_array()) return fail(where, "\"properties\" must be an array");
        if (list.size() > maxcount) return fail(where, "more than 65535 properties cannot be stored");
        for (size_t i = 0; i < list.size(); ++i) {
            const description& p = list[i];
            std::string at = where + "/properties/" + std::to_string(i);
            if (!p.is_object()) return fail(at, "a property must be an object");
            std::string key, type, bytes;
            // The name is read before the other checks so that their messages can show it beside
            // the index.
            if (!text(p, "name", at, maxstring, key, true)) return false;
            at += " (" + quoted(key) + ")";
            if (!checkkeys(p, at, propertykeys, std::size(propertykeys))) return false;
            if (!text(p, "type", at, maxstring, type, false, "STRING")) return false;
            // find gives a negative result for an unknown name; a repeated one is refused here
            // before set is called.
            if (node.properties.find(key.c_str()) >= 0) return fail(at, "the property is given twice in this node");
            if (!value(p, at, bytes)) return false;
            if (bytes.size() > std::numeric_limits<uint32_t>::max()) return fail(at, "the value is larger than 4 GiB");
            node.properties.set(key.c_str(), type.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        return true;
    }

    // Fills one node and then its subtree, stopping at the first failure. where is the bare JSON
    // place and at adds the node's name for messages; child places are built from where, so the
    // names of outer nodes do not pile up in them.
    bool fillnode(const description& j, folderitem& node, const std::string& where)
    {
        if (!j.is_object()) return fail(where, "a node must be an object");
        std::string name, type;
        if (!text(j, "name", where, maxstring, name, true)) return false;
        const std::string at = (where.empty() ? "/" : where) + " (" + quoted(name) + ")";
        if (!checkkeys(j, at, nodekeys, std::size(nodekeys))) return false;
        if (!text(j, "type", at, maxtype, type, false)) return false;
        node.setname(name.c_str());
        node.settype(type.c_str());
        // The presence of the key counts, not its contents: "children": [] also makes the node a
        // container unless "container" says otherwise.
        bool haschildren = j.contains("children");
        // The chain ends at the first bad field, so message_ describes that one. "compressed" has
        // to be read here, before store uses it.
        if (!number(j, "id", at, node.id) || !number(j, "number2", at, node.number2) ||
            !number(j, "size", at, node.size) || !number(j, "offset", at, node.offset) ||
            !number(j, "number5", at, node.number5) || !flag(j, "container", at, node.container, haschildren) ||
            !flag(j, "flag2", at, node.flag2, false) || !flag(j, "compressed", at, node.compressed, false) ||
            !flag(j, "done", at, node.done, false))
            return false;
        if (j.contains("properties") && !fillproperties(j["properties"], node, where)) return false;
        // A node's data is stored before its children are visited, so the package follows the
        // order of the tree from the top down.
        if (j.contains("source") && !store(j, node, at)) return false;
        if (!haschildren) return true;

        const description& children = j["children"];
        if (!children.is_array()) return fail(at, "\"children\" must be an array");
        // Only an explicit "container": false can lead here, since a missing key defaults to true
        // when there are children. An empty array passes.
        if (!node.container && !children.empty())
            return fail(at, "has children but \"container\" is false: the stream would drop them");
        if (children.size() > maxcount) return fail(at, "more than 65535 children cannot be stored");
        for (size_t i = 0; i < children.size(); ++i) {
            folderitem* child = node.addchild("", "");
            if (!fillnode(children[i], *child, where + "/children/" + std::to_string(i))) return false;
        }
        return true;
    }

    // The node's data goes into the package; the node learns where.
    bool store(const description& j, folderitem& node, const std::string& at)
    {
        if (!j["source"].is_string()) return fail(at, "\"source\" must be a string");
        if (!package_) return fail(at, "names a \"source\" file, so build needs --package");
        // addfile writes both fields itself, so values given by hand would be overwritten without
        // notice.
        if (j.contains("offset") || j.contains("size"))
            return fail(at, "\"offset\" and \"size\" come from the package when \"source\" is given; leave them out");
        std::string error;
        if (!package_->addfile(resolve(j["source"].get<std::string>()), node.compressed == 1, node.offset, node.size,
                               error))
            return fail(at, error);
        return true;
    }

    std::string path_;
    std::string basedir_;
    // Not owned, and may be null; a description that names a "source" is then refused.
    packagewriter* package_;
    // The message of the failure that ended the walk; build hands it to the caller.
    std::string message_;
};

// How many levels the tree of a description reaches below its root, counting
// only children that reach the stream. Walked without recursion: a
// description may nest as deep as its author likes.
size_t treedepth(const description& root)
{
    // The root counts as depth 0 and its children as 1, so a lone root gives 0.
    size_t deepest = 0;
    std::vector<std::pair<const description*, size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        // Copied out rather than referenced, because pop_back destroys the entry.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > deepest) deepest = depth;
        // Malformed nodes and children are passed over here; fillnode reports them later with
        // their place.
        if (!node->is_object()) continue;
        const auto children = node->find("children");
        if (children == node->end() || !children->is_array()) continue;
        for (const description& child : *children) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

}  // namespace

// Returns nothing and sets error when the file cannot be opened, is not valid JSON or nests too
// deep. Keys and field types are not checked until buildtree.
std::optional<description> loaddescription(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    description doc;
    try {
        doc = description::parse(in);
    } catch (const description::parse_error& e) {
        std::string what = e.what();
        // The JSON library starts its messages with a bracketed exception name; the text is kept
        // from after "] ", or whole if there is none.
        size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what.erase(0, bracket + 2);
        error = path + ": not valid JSON: " + what;
        return std::nullopt;
    }
    // The stream's reader refuses a container with children at this depth or
    // deeper, and every walk of a tree (ours included) recurses.
    const size_t depth = treedepth(doc);
    // A depth equal to maxdepth passes: the lowest container with children then sits one level
    // higher, which the reader still accepts.
    if (depth > static_cast<size_t>(folderitem::maxdepth)) {
        error = path + ": the tree reaches " + std::to_string(depth) +
                " levels below its root; a project stream holds at most " + std::to_string(folderitem::maxdepth);
        return std::nullopt;
    }
    return doc;
}

// doc should come from loaddescription, whose depth limit bounds the recursion here. path is not
// opened; it appears in messages and gives the folder for relative names.
std::unique_ptr<folderitem> buildtree(const description& doc, const std::string& path, packagewriter* package,
                                      std::string& error)
{
    return describer(path, package).build(doc, error);
}

// Chooses between "text" and "hex" for a property value. Control characters other than tab, line
// feed and carriage return, and the bytes 0x7F to 0x9F, call for hex; an empty value counts as
// text. The choice affects only readability, since both forms load back to the same bytes.
bool istext(const char* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        bool plain = (c >= 0x20 && c < 0x7F) || c >= 0xA0 || c == '\t' || c == '\n' || c == '\r';
        if (!plain) return false;
    }
    return true;
}

// Calls itself for each child. Package data is not looked up: size and offset are written as plain
// numbers, never as a "source", and building from the result gives the same numbers again.
description describetree(const folderitem& node)
{
    // Only what differs from the defaults of a description is written.
    description j;
    j["name"] = jsontext(node.name);
    if (node.type[0]) j["type"] = jsontext(node.type);
    const std::pair<const char*, uint32_t> numbers[] = {
        {"id", node.id}, {"number2", node.number2}, {"size", node.size}, {"offset", node.offset}, {"number5", node.number5}};
    for (const auto& [key, value] : numbers)
        if (value) j[key] = value;
    const bool listschildren = node.container == 1 && node.children.count;
    // "children" already implies a container, so the key is written only for a container without
    // children, and then as true. A node that is no container gets neither key, which loads back
    // as false.
    if ((node.container == 1) != listschildren) j["container"] = node.container == 1;
    const std::pair<const char*, unsigned char> flags[] = {
        {"flag2", node.flag2}, {"compressed", node.compressed}, {"done", node.done}};
    for (const auto& [key, value] : flags)
        if (value == 1) j[key] = true;
    if (node.properties.count) {
        description list = description::array();
        for (uint32_t i = 0; i < node.properties.count; ++i) {
            const propertyitem& item = node.properties.items[i];
            description p;
            p["name"] = jsontext(item.name);
            p["type"] = jsontext(item.type);
            if (istext(item.data, item.length)) p["text"] = jsontext(item.data, item.length);
            else p["hex"] = hextext(item.data, item.length);
            list.push_back(std::move(p));
        }
        j["properties"] = std::move(list);
    }
    // Children of a non-container node never reach the stream.
    if (listschildren) {
        description list = description::array();
        for (uint32_t i = 0; i < node.children.count; ++i) list.push_back(describetree(*node.children.items[i]));
        j["children"] = std::move(list);
    }
    return j;
}
