/*
 * Holds a project as a tree of nodes and carries it to and from a binary file. readproject opens
 * the file, has its header checked and lets readnode fill the given root and create the nodes
 * below it from a shared pool; writeproject writes the same order of fields back through
 * writenode. A node deletes its children, and a header in front of each separately allocated node
 * names the storage its memory goes back to. Lookups and the path text follow the child and parent
 * links that readnode and addchild set.
 */
#include "folderitem.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "nodepool.h"

namespace {

// Cuts a text that is too long: with size 128, 127 bytes and the closing zero are kept.
void copyfield(char* field, uint32_t size, const char* text)
{
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(field, text, n);
    field[n] = 0;
}

// In front of every node made by new or create: the storage it came from.
union nodeheader {
    propertystorage* storage;
    uint64_t align;
};

// Returns the address behind the header; operator delete steps back by one header to find the
// start of the block.
void* allocatenode(propertystorage* storage, size_t bytes)
{
    void* p = storage->allocate(storage, sizeof(nodeheader) + bytes);
    if (!p) return nullptr;
    auto* header = static_cast<nodeheader*>(p);
    header->storage = storage;
    return header + 1;
}

}  // namespace

folderitem::folderitem() : folderitem(propertystorage::standard()) {}

folderitem::folderitem(propertystorage* storage)
    : path(nullptr), name{}, type{}, id(0), number2(0), size(0), offset(0), number5(0),
      container(0), flag2(0), compressed(0), done(0), parent(nullptr), root(nullptr), properties(storage)
{
}

// arrayitem frees only its slots, so the children are deleted here, each with its own subtree. The
// path goes back to the storage fullpath took it from, while properties is still alive to name it.
folderitem::~folderitem()
{
    for (uint32_t i = 0; i < children.count; ++i) delete children.items[i];
    if (path) properties.storage()->release(properties.storage(), path);
}

folderitem* folderitem::create(propertystorage* storage)
{
    void* p = allocatenode(storage, sizeof(folderitem));
    return p ? new (p) folderitem(storage) : nullptr;
}

void* folderitem::operator new(size_t bytes) noexcept
{
    return allocatenode(propertystorage::standard(), bytes);
}

void* folderitem::operator new(size_t bytes, const std::nothrow_t&) noexcept
{
    return allocatenode(propertystorage::standard(), bytes);
}

void folderitem::operator delete(void* node) noexcept
{
    if (!node) return;
    // The header lies outside the object, so it is still readable after the destructor has run.
    nodeheader* header = static_cast<nodeheader*>(node) - 1;
    header->storage->release(header->storage, header);
}

void folderitem::operator delete(void* node, const std::nothrow_t&) noexcept
{
    operator delete(node);
}

void folderitem::setname(const char* text)
{
    copyfield(name, namesize, text);
}

void folderitem::settype(const char* text)
{
    copyfield(type, typesize, text);
}

bool folderitem::istype(const char* tag) const
{
    return std::strcmp(type, tag) == 0;
}

// The new node takes its storage from this node, and its root is this node when none is set.
// container is not touched, and writenode writes children only where it is 1.
folderitem* folderitem::addchild(const char* childname, const char* childtype)
{
    folderitem* node = create(properties.storage());
    if (!node) return nullptr;
    node->setname(childname);
    node->settype(childtype);
    node->parent = this;
    node->root = root ? root : this;
    if (!children.tryadd(node)) {
        delete node;
        return nullptr;
    }
    return node;
}

namespace {

// Finds a property by name while a node's list is read, so that a node with
// many properties keeps one item per name without a scan per property.
// Short lists are scanned; a longer one gets a hash table of item indexes.
class propertyindex {
public:
    static constexpr uint32_t scanlimit = 16;

    propertyindex() = default;
    ~propertyindex() { std::free(slots_); }
    propertyindex(const propertyindex&) = delete;
    propertyindex& operator=(const propertyindex&) = delete;

    // The item's index, -1 when absent, -2 when there is no memory.
    int find(const propertylist& list, const char* key)
    {
        if (!slots_) {
            if (list.count < scanlimit) return list.find(key);
            if (!rebuild(list, list.capacity)) return -2;
        }
        // Probes slot after slot, wrapping at the end. The loop stops because the table is kept at
        // most half full, so there is an empty slot to meet.
        for (uint32_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
            uint32_t slot = slots_[at];
            if (slot == 0) return -1;
            if (std::strcmp(list.items[slot - 1].name, key) == 0) return static_cast<int>(slot - 1);
        }
    }

    // Records the item just appended at `index`; false when there is no memory.
    bool added(const propertylist& list, uint32_t index)
    {
        if (!slots_) return true;
        // Grows before more than half is used: with 64 slots, the 33rd item asks for 66 * 2 = 132
        // slots and gets 256. rebuild enters the new item itself, as it is in the list already.
        if ((used_ + 1) * 2 > mask_ + 1) return rebuild(list, list.count * 2);
        insert(list.items[index].name, index);
        return true;
    }

private:
    uint32_t* slots_ = nullptr;  // item index + 1; 0 is empty
    uint32_t mask_ = 0;
    uint32_t used_ = 0;

    static uint32_t hash(const char* key)
    {
        uint32_t h = 2166136261u;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) h = (h ^ *p) * 16777619u;
        return h;
    }

    void insert(const char* key, uint32_t index)
    {
        uint32_t at = hash(key) & mask_;
        while (slots_[at] != 0) at = (at + 1) & mask_;
        slots_[at] = index + 1;
        ++used_;
    }

    bool rebuild(const propertylist& list, uint32_t expected)
    {
        // A power of two, so that masking with size - 1 wraps an index; expected = 100 gives 256.
        uint64_t size = 64;
        while (size < static_cast<uint64_t>(expected) * 2) size *= 2;
        if (size > (uint64_t(1) << 31)) return false;
        auto* fresh = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(size), sizeof(uint32_t)));
        if (!fresh) return false;
        // The old table goes only once the new one exists, so a failure leaves find working.
        std::free(slots_);
        slots_ = fresh;
        mask_ = static_cast<uint32_t>(size - 1);
        used_ = 0;
        for (uint32_t i = 0; i < list.count; ++i) insert(list.items[i].name, i);
        return true;
    }
};

void releaseblock(propertystorage* storage, void* block)
{
    if (block) storage->release(storage, block);
}

}  // namespace

int folderitem::readnode(datastream& s)
{
    return readnode(s, 0, properties.storage());
}

// nodes serves the nodes created below; this node keeps its own storage for its properties.
int folderitem::readnode(datastream& s, propertystorage* nodes)
{
    return readnode(s, 0, nodes ? nodes : properties.storage());
}


namespace {

// Integers of the stream at p, in the stream's byte order.
inline uint32_t u32at(const unsigned char* p, bool little)
{
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

inline uint16_t u16at(const unsigned char* p, bool little)
{
    return static_cast<uint16_t>(little ? p[0] | p[1] << 8 : p[1] | p[0] << 8);
}

// A property or type name as a list keeps it: the text up to its first zero
// byte, shared within a pool, copied otherwise. Null when there is no memory.
char* namecopy(propertystorage* storage, nodepool* pool, const char* text, size_t length, unsigned hint)
{
    // The stored length may cover a zero byte. Cutting there gives a name taken from the buffer
    // the same end as one read through readstring, where strlen stops at the zero.
    const void* zero = std::memchr(text, 0, length);
    if (zero) length = static_cast<size_t>(static_cast<const char*>(zero) - text);
    if (pool) return pool->sharedtext(text, length, hint);
    auto* p = static_cast<char*>(storage->allocate(storage, length + 1));
    if (!p) return nullptr;
    std::memcpy(p, text, length);
    p[length] = 0;
    return p;
}

}  // namespace

// Every allocation here reports failure instead of throwing: running out of
// memory ends the read with project_outofmemory and leaves a consistent tree.
// The fixed parts of a record are parsed straight from the stream's buffer
// when all their bytes are there (nearly always); otherwise they are read
// call by call, which refills the buffer and gives the same results, the
// same state and the same position at an early end.
int folderitem::readnode(datastream& s, int depth, propertystorage* nodes)
{
    const bool little = s.littleendian == 1;
    size_t left = 0;
    const unsigned char* p = s.buffered(left);
    size_t namelength = 0, typelength = 0;
    uint16_t propertycount = 0;
    // The tests run in this order so that each length byte is known to be in the buffer before it
    // is read. The 22 bytes are five 32-bit integers and the 16-bit property count: a name of 4
    // and a type of 6 bytes need 2 + 4 + 6 + 22 = 34.
    if (left >= 2 && left >= 2u + (namelength = p[0]) &&
        left >= 2u + namelength + (typelength = p[1 + namelength]) + 22u) {
        // The name is copied without a cut, so namesize must have room for 255 bytes and the zero.
        std::memcpy(name, p + 1, namelength);
        name[namelength] = 0;
        const unsigned char* q = p + 2 + namelength;
        const size_t keep = typelength < typesize ? typelength : typesize - 1;  // the rest is dropped
        std::memcpy(type, q, keep);
        type[keep] = 0;
        q += typelength;
        id = u32at(q, little);
        number2 = u32at(q + 4, little);
        size = u32at(q + 8, little);
        offset = u32at(q + 12, little);
        number5 = u32at(q + 16, little);
        propertycount = u16at(q + 20, little);
        s.advance(2 + namelength + typelength + 22);
    } else {
        s.readstring(name, namesize);
        s.readstring(type, typesize);
        id = s.readu32();
        number2 = s.readu32();
        size = s.readu32();
        offset = s.readu32();
        number5 = s.readu32();
        propertycount = s.readu16();
    }
    if (s.status == 0 && !properties.presize(propertycount)) return project_outofmemory;
    propertystorage* texts = properties.storage();
    // Nodes of a pool share their property and type names: in a list that
    // starts empty, equal names are then the same pointer.
    nodepool* pool = nodepool::of(texts);
    const bool sharednames = pool && properties.count == 0;
    propertyindex index;
    for (uint16_t i = 0; i < propertycount && s.status == 0; ++i) {
        char keybuffer[256];
        char typebuffer[256];
        // These point into the stream's block or at the two buffers. Bytes in the block hold only
        // until the next refill and have no closing zero, hence the lengths kept beside them.
        const char* key = keybuffer;
        const char* typname = typebuffer;
        size_t keylength = 0, typnamelength = 0;
        uint32_t length = 0;
        p = s.buffered(left);
        if (left >= 2 && left >= 2u + (keylength = p[0]) &&
            left >= 2u + keylength + (typnamelength = p[1 + keylength]) + 4u) {
            key = reinterpret_cast<const char*>(p + 1);
            typname = reinterpret_cast<const char*>(p + 2 + keylength);
            length = u32at(p + 2 + keylength + typnamelength, little);
            s.advance(2 + keylength + typnamelength + 4);
        } else {
            s.readstring(keybuffer);
            s.readstring(typebuffer);
            length = s.readu32();
            // The end of the input sticks, so reading the flags below fails too and the status is
            // returned after them.
            if (s.status != 0) break;
            keylength = std::strlen(keybuffer);
            typnamelength = std::strlen(typebuffer);
        }
        // Never hold more than the file has left: a bogus length is an early end.
        if (length > s.remaining()) return project_cutshort;
        // The names first: they may still point into the buffer, which reading
        // the data refills.
        char* keycopy = namecopy(texts, pool, key, keylength, 2u * i);
        char* typecopy = keycopy ? namecopy(texts, pool, typname, typnamelength, 2u * i + 1) : nullptr;
        // One extra byte holds a closing zero that length does not count. The chain leaves data
        // null when any of the three allocations failed, so one test covers them.
        auto* data = typecopy ? static_cast<char*>(texts->allocate(texts, static_cast<size_t>(length) + 1)) : nullptr;
        if (!data) {
            releaseblock(texts, typecopy);
            releaseblock(texts, keycopy);
            return project_outofmemory;
        }
        data[length] = 0;
        p = s.buffered(left);
        if (left >= length) {
            std::memcpy(data, p, length);
            s.advance(length);
        } else {
            s.readbytes(data, length);
            if (s.status != 0) {
                releaseblock(texts, data);
                releaseblock(texts, typecopy);
                releaseblock(texts, keycopy);
                break;
            }
        }
        int at = -1;
        // While the list has fewer than 16 items, comparing pointers finds an equal name. After
        // that, or without shared names, the index compares the text; here it builds its table
        // when the 17th property is looked up.
        if (sharednames && properties.count < propertyindex::scanlimit) {
            for (uint32_t j = 0; j < properties.count; ++j) {
                if (properties.items[j].name == keycopy) {
                    at = static_cast<int>(j);
                    break;
                }
            }
        } else {
            at = index.find(properties, keycopy);
        }
        // Room is made before put, and only for a new name, since a repeated one goes to the item
        // it already has. Until put, the three blocks belong to this method and must be released
        // on failure; afterwards the list has them.
        if (at == -2 || (at == -1 && properties.count == properties.capacity && !properties.presize(1))) {
            releaseblock(texts, keycopy);
            releaseblock(texts, typecopy);
            releaseblock(texts, data);
            return project_outofmemory;
        }
        properties.put(at, keycopy, typecopy, data, length);
        if (at == -1 && !index.added(properties, properties.count - 1)) return project_outofmemory;
    }
    uint16_t childcount = 0;
    p = s.buffered(left);
    // Four flag bytes and the 16-bit child count. advance sets status to good, which cannot hide
    // an early end here: a failed refill leaves the block empty, so this branch is not taken.
    if (left >= 6) {
        container = p[0] == 1 ? 1 : 0;
        flag2 = p[1] == 1 ? 1 : 0;
        compressed = p[2] == 1 ? 1 : 0;
        done = p[3] == 1 ? 1 : 0;
        childcount = u16at(p + 4, little);
        s.advance(6);
    } else {
        container = s.readbool() ? 1 : 0;
        flag2 = s.readbool() ? 1 : 0;
        compressed = s.readbool() ? 1 : 0;
        done = s.readbool() ? 1 : 0;
        childcount = s.readu16();
    }
    if (s.status != 0) return s.status;
    if (container != 1 || childcount == 0) return project_ok;
    // Limits the recursion, whose depth the file decides. The first node has depth 0, and a node
    // at maxdepth is read but may have no children.
    if (depth >= maxdepth) return project_toodeep;
    for (uint16_t i = 0; i < childcount; ++i) {
        folderitem* node = create(nodes);
        if (!node) return project_outofmemory;
        node->parent = this;
        // root is handed down from node to node, so the first node must have it before the read;
        // readheaderandroot sees to that.
        node->root = root;
        // Linked before it is read, so that a child cut short already belongs to the tree and is
        // deleted with its parent.
        if (!children.tryadd(node)) {
            delete node;
            return project_outofmemory;
        }
        int result = node->readnode(s, depth + 1, nodes);
        if (result != 0) return result;
    }
    return project_ok;
}

// The fields must keep the order that readnode expects. No status is checked on the way, since a
// failed write stays noted in the stream and writeproject looks at the end.
void folderitem::writenode(datastream& s) const
{
    s.writestring(name);
    s.writestring(type);
    s.writeu32(id);
    s.writeu32(number2);
    s.writeu32(size);
    s.writeu32(offset);
    s.writeu32(number5);
    // The count has 16 bits, and the loop uses the same cut value to keep the reader in step: of
    // 70000 properties the first 65535 are written.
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

// A container is searched but not returned, even when its own type matches. A match deep in an
// earlier container comes before a later direct child.
folderitem* folderitem::findtype(const char* tag)
{
    if (!tag) return nullptr;
    for (uint32_t i = 0; i < children.count; ++i) {
        folderitem* node = children.items[i];
        if (node->container) {
            if (folderitem* hit = node->findtype(tag)) return hit;
        } else if (node->istype(tag)) {
            return node;
        }
    }
    return nullptr;
}

const char* folderitem::fullpath()
{
    // "/" and the name of every node from the root down, and "/" after a container.
    size_t length = container ? 1 : 0;
    // Measures first, then fills from the end backwards, because the links run from the node up to
    // the root. A leaf b in the top container a gives the 4 bytes /a/b; were b a container, it
    // would be the 5 bytes /a/b/.
    for (const folderitem* node = this; node; node = node->parent) length += 1 + std::strlen(node->name);
    propertystorage* storage = properties.storage();
    auto* fresh = static_cast<char*>(storage->allocate(storage, length + 1));
    if (!fresh) return nullptr;
    char* end = fresh + length;
    *end = 0;
    if (container) *--end = '/';
    for (const folderitem* node = this; node; node = node->parent) {
        const size_t n = std::strlen(node->name);
        end -= n;
        std::memcpy(end, node->name, n);
        *--end = '/';
    }
    // The old text goes only when the new one is ready, so a failed allocation leaves it in place.
    // The result belongs to the node and holds until the next successful call.
    releaseblock(storage, path);
    path = fresh;
    return path;
}

namespace {

int readheader(datastream& s)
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
    return s.status;
}

int readheaderandroot(datastream& s, folderitem* root)
{
    const int header = readheader(s);
    if (header != 0) return header;
    if (!root->root) root->root = root;
    // The nodes read go into a pool that lives as long as one of them does.
    nodepool* pool = nodepool::create(root->properties.storage());
    if (!pool) return project_outofmemory;
    // The root's own properties stay in the root's storage; the pool serves the nodes below it.
    // The result is held back so that done also runs after a failed read.
    int result = root->readnode(s, &pool->record);
    pool->done();
    return result;
}

}  // namespace

int readproject(const char* filepath, folderitem* root, uint64_t* stoppedat)
{
    if (stoppedat) *stoppedat = 0;
    if (!root) return project_outofmemory;
    datastream s;
    s.littleendian = 1;
    s.openread(filepath);
    if (s.status == -1) return project_outofmemory;
    if (s.status != 0) return s.status;
    // After a failure the nodes read so far stay below root, which the caller still owns.
    int result = readheaderandroot(s, root);
    if (stoppedat) *stoppedat = s.inputposition();
    return result;
}

int readprojectname(const char* filepath, char (&name)[folderitem::namesize])
{
    name[0] = 0;
    datastream s;
    s.littleendian = 1;
    s.openread(filepath);
    if (s.status == -1) return project_outofmemory;
    if (s.status != 0) return s.status;
    const int header = readheader(s);
    if (header != 0) return header;
    // The root's name is the first field after the header, so no node is built. After an early
    // end, name may hold a part of it.
    s.readstring(name, folderitem::namesize);
    return s.status == 0 ? 0 : project_cutshort;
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

// The texts are literals and must not be freed. A stream state that the readers hand through gets
// the default text unless it equals a listed code.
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
