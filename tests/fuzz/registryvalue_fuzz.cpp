// Feeds a task's records of a registry value (as a manifest may hold them,
// damaged or hostile) and the value found at uninstall, of any type and
// length, to the code that reads them back: the registry value task's plan
// for its uninstall, and the earlier value the file type and font tasks put
// back. The plan must be the one a plain second reading of the records
// gives; a value kept must read back as it was, also when its storing runs
// out of memory at any allocation.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keptvalue.h"
#include "propertylist.h"
#include "valueplan.h"

namespace {

// The input, read front to back; what is missing reads as empty.
struct input {
    const uint8_t* data;
    size_t size;
    uint8_t byte()
    {
        if (!size) return 0;
        --size;
        return *data++;
    }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    // A field: two length bytes, then that many bytes (fewer at the end).
    std::string field()
    {
        size_t n = static_cast<size_t>(byte()) << 8;
        n |= byte();
        if (n > size) n = size;
        std::string s(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return s;
    }
};

// A storage that refuses one allocation, counted from its start.
struct refusing : propertystorage {
    long countdown;
    explicit refusing(long n) : propertystorage{"properties", allocatewith, releasewith}, countdown(n) {}
    static void* __cdecl allocatewith(propertystorage* self, size_t bytes)
    {
        auto* me = static_cast<refusing*>(self);
        if (me->countdown-- == 0) return nullptr;
        return std::malloc(bytes ? bytes : 1);
    }
    static void __cdecl releasewith(propertystorage*, void* block) { std::free(block); }
};

void put(propertylist& p, const char* name, const std::string& bytes)
{
    if (!p.set(name, "STRING", bytes.data(), static_cast<uint32_t>(bytes.size()))) std::abort();
}

// The reference reading: plain decimal digits of a 32-bit number.
bool referencetype(const std::string& text, uint32_t& type)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // Leading zeros change nothing.
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
    if (digits.size() > 10) return false;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return false;
    type = static_cast<uint32_t>(v);
    return true;
}

struct present {
    bool has = false;
    std::string bytes;
};

struct records {
    present data, datatype, installedtype, installeddata;
    int install = -1, restore = -1;  // -1: not stored
};

// The plan a second, plain reading of the records gives.
undoplan referenceplan(const records& r, const valuestate& now)
{
    const bool install = r.install < 0 ? true : r.install == 1;
    const bool restore = r.restore < 0 ? false : r.restore == 1;
    const std::string nowbytes(now.bytes, now.size);
    undoplan plan;
    if (!r.installedtype.has) {
        const std::string d = r.data.has ? r.data.bytes : std::string();
        const bool backedup = !d.empty() && d.back() == 0;
        const bool wholetext = backedup && d.find('\0') == d.size() - 1;
        const bool ours = install && now.present && now.type == 1 &&
                          (backedup || nowbytes == d + std::string(1, '\0'));
        if (restore && wholetext && (ours || !now.present)) {
            plan.action = undoaction::write;
            plan.type = 1;
            plan.size = static_cast<uint32_t>(d.size());
        } else if (ours) {
            plan.action = undoaction::remove;
        }
        return plan;
    }
    // The property's text ends at its first zero, as the task reads it.
    const std::string typetext = r.installedtype.bytes.substr(0, r.installedtype.bytes.find('\0'));
    if (typetext == "-1") {
        if (now.present) return plan;
    } else {
        uint32_t type = 0;
        if (!r.installeddata.has || !referencetype(typetext, type) || !now.present || now.type != type ||
            nowbytes != r.installeddata.bytes)
            return plan;
    }
    if (restore && r.datatype.has) {
        uint32_t type = 0;
        if (!r.data.has || !referencetype(r.datatype.bytes.substr(0, r.datatype.bytes.find('\0')), type)) return plan;
        plan.action = undoaction::write;
        plan.type = type;
        plan.size = static_cast<uint32_t>(r.data.bytes.size());
        return plan;
    }
    if (install && now.present) plan.action = undoaction::remove;
    return plan;
}

void checkplan(input& in)
{
    records r;
    const uint8_t flags = in.byte();
    propertylist p;
    if (flags & 1) {
        r.install = (flags >> 1) & 1;
        p.setboolean("Install", static_cast<unsigned char>(r.install));
    }
    if (flags & 4) {
        r.restore = (flags >> 3) & 1;
        p.setboolean("Restore", static_cast<unsigned char>(r.restore));
    }
    const struct {
        uint8_t bit;
        present* field;
        const char* name;
    } fields[] = {
        {0x10, &r.data, "Data"},
        {0x20, &r.datatype, "Data Type"},
        {0x40, &r.installedtype, "Installed Type"},
        {0x80, &r.installeddata, "Installed Data"},
    };
    for (const auto& f : fields) {
        if (!(flags & f.bit)) continue;
        f.field->has = true;
        f.field->bytes = in.field();
        put(p, f.name, f.field->bytes);
    }
    valuestate now;
    const uint8_t nowflags = in.byte();
    now.present = nowflags & 1;
    now.type = (nowflags & 2) ? in.word() : (nowflags >> 2) % 12;
    const std::string nowbytes = in.field();
    now.bytes = nowbytes.data();
    now.size = static_cast<uint32_t>(nowbytes.size());
    if (!now.present) {
        now.bytes = "";
        now.size = 0;
    }

    const undoplan plan = planuninstall(p, now);
    const undoplan want = referenceplan(r, now);
    if (plan.action != want.action) std::abort();
    // Run again over what the step left, the uninstall has the same step to
    // take or finds its work done (and answers so).
    if (plan.action != undoaction::leave) {
        valuestate left;
        if (plan.action == undoaction::write) {
            left.present = true;
            left.type = plan.type;
            left.bytes = plan.bytes;
            left.size = plan.size;
        }
        if (planuninstall(p, left).action == undoaction::leave && !uninstalled(p, left)) std::abort();
    }
    if (plan.action != undoaction::write) return;
    // What is written back is the stored backup itself, whole.
    const propertyitem* data = p.item("Data");
    if (!data || plan.bytes != data->data || plan.size != want.size || plan.type != want.type) std::abort();
}

// A value kept whole reads back as it was; refused at any allocation, the
// bytes are as they were and no type is left beside them.
void checkkept(input& in)
{
    const uint32_t type = in.word();
    const std::string bytes = in.field();
    const std::string earlier = in.field();
    const long refusal = in.byte() % 8;
    refusing storage(refusal);
    {
        propertylist p(&storage);
        const long spare = storage.countdown;
        storage.countdown = -1;  // the earlier bytes always go in
        put(p, "Previous", earlier);
        storage.countdown = spare;
        const bool kept = keepvalue(p, "Previous", "Previous Type", type, bytes.data(),
                                    static_cast<uint32_t>(bytes.size()));
        storage.countdown = -1;
        keptvalue back;
        if (!readkept(p, "Previous", "Previous Type", back)) std::abort();
        if (kept) {
            if (!back.typed || back.type != type || back.size != bytes.size() ||
                std::memcmp(back.bytes, bytes.data(), bytes.size()) != 0)
                std::abort();
            const keptvalue form = restoredform(back);
            if (!form.typed || form.type != back.type || form.bytes != back.bytes || form.size != back.size)
                std::abort();
        } else {
            if (back.typed || p.find("Previous Type") >= 0 || std::string(back.bytes, back.size) != earlier)
                std::abort();
        }
    }
    // An untyped record (an older install's text) goes back as a text up to
    // its first zero, with that zero, and nothing beyond its bytes.
    propertylist q;
    put(q, "Previous", bytes);
    const std::string typetext = in.field();
    if (!typetext.empty()) put(q, "Previous Type", typetext);
    keptvalue back;
    if (!readkept(q, "Previous", "Previous Type", back)) std::abort();
    uint32_t reference = 0;
    const bool typed = !typetext.empty() && referencetype(typetext.substr(0, typetext.find('\0')), reference);
    if (back.typed != typed || (typed && back.type != reference)) std::abort();
    const keptvalue form = restoredform(back);
    if (!typed) {
        const std::string text = bytes.substr(0, bytes.find('\0'));
        if (!form.typed || form.type != 1 || form.size != text.size() + 1 ||
            std::memcmp(form.bytes, text.c_str(), text.size() + 1) != 0)
            std::abort();
    }
}

// Records of a state, read back against that state and against another.
void checkround(input& in)
{
    valuestate after;
    after.present = in.byte() & 1;
    after.type = in.word();
    const std::string bytes = in.field();
    if (after.present) {
        after.bytes = bytes.data();
        after.size = static_cast<uint32_t>(bytes.size());
    }
    propertylist p;
    p.setboolean("Install", 1);
    if (!recordinstalled(p, after)) std::abort();
    if (planuninstall(p, after).action != (after.present ? undoaction::remove : undoaction::leave)) std::abort();
    valuestate other = after;
    other.type ^= 1;
    if (after.present && (planuninstall(p, other).action != undoaction::leave || uninstalled(p, other))) std::abort();
    // Gone already, the value needs nothing more: a second run answers 1.
    if (!uninstalled(p, valuestate())) std::abort();
    forgetrecords(p);
    if (p.find("Installed Type") >= 0 || p.find("Installed Data") >= 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in{data, size};
    switch (in.byte() % 3) {
    case 0:
        checkplan(in);
        break;
    case 1:
        checkkept(in);
        break;
    default:
        checkround(in);
        break;
    }
    return 0;
}
