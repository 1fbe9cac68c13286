#include "folderitem.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

void copyfield(char* field, uint32_t size, const char* text)
{
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(field, text, n);
    field[n] = 0;
}

}  // namespace

folderitem::folderitem()
    : path(nullptr), name{}, type{}, id(0), number2(0), size(0), offset(0), number5(0),
      container(0), flag2(0), compressed(0), done(0), parent(nullptr), root(nullptr)
{
}

folderitem::~folderitem()
{
    for (uint32_t i = 0; i < children.count; ++i) delete children.items[i];
    std::free(path);
}

void folderitem::setname(const char* text)
{
    copyfield(name, namesize, text);
}

void folderitem::settype(const char* text)
{
    copyfield(type, typesize, text);
}

folderitem* folderitem::addchild(const char* childname, const char* childtype)
{
    folderitem* node = new folderitem();
    node->setname(childname);
    node->settype(childtype);
    node->parent = this;
    node->root = root ? root : this;
    children.add(node);
    return node;
}

int folderitem::readnode(datastream& s)
{
    return readnode(s, 0);
}

int folderitem::readnode(datastream& s, int depth)
{
    s.readstring(name, namesize);
    s.readstring(type, typesize);
    id = s.readu32();
    number2 = s.readu32();
    size = s.readu32();
    offset = s.readu32();
    number5 = s.readu32();
    uint16_t propertycount = s.readu16();
    for (uint16_t i = 0; i < propertycount && s.status == 0; ++i) {
        char key[256];
        char typname[256];
        s.readstring(key);
        s.readstring(typname);
        uint32_t length = s.readu32();
        if (s.status != 0) break;
        // Never hold more than the file has left: a bogus length is an early end.
        if (length > s.remaining()) return project_cutshort;
        char* data = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (!data) return project_outofmemory;
        data[length] = 0;
        s.readbytes(data, length);
        if (s.status != 0) {
            std::free(data);
            break;
        }
        properties.adopt(key, typname, data, length);
    }
    container = s.readbool() ? 1 : 0;
    flag2 = s.readbool() ? 1 : 0;
    compressed = s.readbool() ? 1 : 0;
    done = s.readbool() ? 1 : 0;
    uint16_t childcount = s.readu16();
    if (s.status != 0) return s.status;
    if (container != 1 || childcount == 0) return project_ok;
    if (depth >= maxdepth) return project_toodeep;
    for (uint16_t i = 0; i < childcount; ++i) {
        folderitem* node = new (std::nothrow) folderitem();
        if (!node) return project_outofmemory;
        node->parent = this;
        node->root = root;
        children.add(node);
        int result = node->readnode(s, depth + 1);
        if (result != 0) return result;
    }
    return project_ok;
}

void folderitem::writenode(datastream& s) const
{
    s.writestring(name);
    s.writestring(type);
    s.writeu32(id);
    s.writeu32(number2);
    s.writeu32(size);
    s.writeu32(offset);
    s.writeu32(number5);
    uint32_t propertycount = properties.count > 65535 ? 65535 : properties.count;
    s.writeu16(static_cast<uint16_t>(propertycount));
    for (uint32_t i = 0; i < propertycount; ++i) {
        const propertyitem& it = properties.items[i];
        s.writestring(it.name);
        s.writestring(it.type);
        s.writeu32(it.length);
        s.writebytes(it.data, it.length);
    }
    s.writebool(container == 1);
    s.writebool(flag2 == 1);
    s.writebool(compressed == 1);
    s.writebool(done == 1);
    uint32_t childcount = children.count > 65535 ? 65535 : children.count;
    s.writeu16(static_cast<uint16_t>(childcount));
    if (container != 1) return;
    for (uint32_t i = 0; i < childcount; ++i) children.items[i]->writenode(s);
}

folderitem* folderitem::child(const char* childname) const
{
    if (!childname) return nullptr;
    for (uint32_t i = 0; i < children.count; ++i)
        if (std::strcmp(children.items[i]->name, childname) == 0) return children.items[i];
    return nullptr;
}

folderitem* folderitem::findbyid(uint32_t wanted)
{
    if (id == wanted) return this;
    if (!container) return nullptr;
    for (uint32_t i = 0; i < children.count; ++i)
        if (folderitem* hit = children.items[i]->findbyid(wanted)) return hit;
    return nullptr;
}

folderitem* folderitem::findtype(const char* tag)
{
    if (!tag) return nullptr;
    for (uint32_t i = 0; i < children.count; ++i) {
        folderitem* node = children.items[i];
        if (node->container) {
            if (folderitem* hit = node->findtype(tag)) return hit;
        } else if (std::strcmp(node->type, tag) == 0) {
            return node;
        }
    }
    return nullptr;
}

const char* folderitem::fullpath()
{
    std::string text;
    for (const folderitem* node = this; node; node = node->parent) text.insert(0, "/" + std::string(node->name));
    if (container) text += "/";
    char* fresh = static_cast<char*>(std::malloc(text.size() + 1));
    if (!fresh) throw std::bad_alloc();
    std::memcpy(fresh, text.c_str(), text.size() + 1);
    std::free(path);
    path = fresh;
    return path;
}

namespace {

int readheaderandroot(datastream& s, folderitem* root)
{
    char magic[5] = {0, 0, 0, 0, 0};
    s.readbytes(magic, 5);
    // A file that ends inside the magic or the version reads as no match.
    if (s.status != 0 || std::memcmp(magic, project_magic, 5) != 0) return project_badmagic;
    uint16_t version = s.readu16();
    if (s.status != 0 || version != project_version) return project_badversion;
    char header[256];
    s.readstring(header);
    uint16_t reserved = s.readu16();
    s.skip(reserved);
    if (s.status != 0) return s.status;
    if (!root->root) root->root = root;
    return root->readnode(s);
}

}  // namespace

int readproject(const char* filepath, folderitem* root, uint64_t* stoppedat)
{
    if (stoppedat) *stoppedat = 0;
    if (!root) return project_outofmemory;
    datastream s;
    s.littleendian = 1;
    s.openread(filepath);
    if (s.status != 0) return s.status;
    int result = readheaderandroot(s, root);
    if (stoppedat) *stoppedat = s.inputposition();
    return result;
}

int writeproject(folderitem* root, const char* filepath)
{
    if (!root) return project_cannotopen;
    datastream s;
    s.littleendian = 1;
    s.openwrite(filepath);
    if (s.status != 0) return s.status;
    s.writebytes(project_magic, 5);
    s.writeu16(project_version);
    s.writestring("");
    s.writeu16(0);
    root->writenode(s);
    // Report a short write (full disk, lost handle) instead of a half manifest.
    int32_t written = s.status;
    s.close();
    if (written != 0) return written;
    return s.status;
}

const char* projectresulttext(int result)
{
    switch (result) {
    case project_ok: return "read completely";
    case project_badmagic: return "wrong magic (not a project stream)";
    case project_badversion: return "wrong version (only version 1 is read)";
    case project_outofmemory: return "out of memory";
    case project_toodeep: return "containers nested too deeply (more than 256 levels)";
    case project_cannotopen: return "cannot open the file";
    case project_cutshort: return "the file ends inside the node records";
    default: return "read error";
    }
}
