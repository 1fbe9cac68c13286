#include "allocationfault.h"

#include <atomic>
#include <cstring>

namespace {

typedef void*(__cdecl* mallocproc)(size_t);
typedef void*(__cdecl* callocproc)(size_t, size_t);
typedef void*(__cdecl* reallocproc)(void*, size_t);
typedef void(__cdecl* freeproc)(void*);

// The C runtime's own functions, found by name: the test program's import of
// them may itself be patched.
struct cheap {
    mallocproc malloc_ = nullptr;
    callocproc calloc_ = nullptr;
    reallocproc realloc_ = nullptr;
    freeproc free_ = nullptr;
    cheap()
    {
        HMODULE crt = GetModuleHandleA("msvcrt.dll");
        malloc_ = reinterpret_cast<mallocproc>(reinterpret_cast<void*>(GetProcAddress(crt, "malloc")));
        calloc_ = reinterpret_cast<callocproc>(reinterpret_cast<void*>(GetProcAddress(crt, "calloc")));
        realloc_ = reinterpret_cast<reallocproc>(reinterpret_cast<void*>(GetProcAddress(crt, "realloc")));
        free_ = reinterpret_cast<freeproc>(reinterpret_cast<void*>(GetProcAddress(crt, "free")));
    }
};

const cheap& real()
{
    static const cheap functions;
    return functions;
}

std::atomic<DWORD> armedthread{0};
std::atomic<unsigned> failat{0};
std::atomic<unsigned> counted{0};
std::atomic<bool> refused{false};

// Counts an allocation of the armed thread; true when it is the one to fail.
bool refuse()
{
    if (armedthread.load() == 0 || GetCurrentThreadId() != armedthread.load()) return false;
    const unsigned n = ++counted;
    if (n != failat.load()) return false;
    refused.store(true);
    return true;
}

void* __cdecl faultmalloc(size_t bytes)
{
    return refuse() ? nullptr : real().malloc_(bytes);
}

void* __cdecl faultcalloc(size_t n, size_t bytes)
{
    return refuse() ? nullptr : real().calloc_(n, bytes);
}

void* __cdecl faultrealloc(void* block, size_t bytes)
{
    // realloc to 0 bytes frees: no allocation to refuse.
    if (bytes == 0) return real().realloc_(block, bytes);
    return refuse() ? nullptr : real().realloc_(block, bytes);
}

void* __cdecl storageallocate(propertystorage*, size_t bytes)
{
    return faultmalloc(bytes);
}

void __cdecl storagerelease(propertystorage*, void* block)
{
    real().free_(block);
}

propertystorage counted_storage = {"properties", storageallocate, storagerelease};

}  // namespace

allocationfault::allocationfault(const std::vector<HMODULE>& modules)
{
    real();
    for (HMODULE module : modules) {
        auto m = std::make_unique<importpatch>(module, "malloc", &faultmalloc);
        auto c = std::make_unique<importpatch>(module, "calloc", &faultcalloc);
        auto r = std::make_unique<importpatch>(module, "realloc", &faultrealloc);
        if (!*m || !*c || !*r) patched_ = false;
        patches_.push_back(std::move(m));
        patches_.push_back(std::move(c));
        patches_.push_back(std::move(r));
    }
}

allocationfault::~allocationfault()
{
    disarm();
}

void allocationfault::arm(unsigned n)
{
    counted.store(0);
    refused.store(false);
    failat.store(n);
    armedthread.store(GetCurrentThreadId());
}

void allocationfault::disarm()
{
    armedthread.store(0);
    failat.store(0);
}

unsigned allocationfault::count() const
{
    return counted.load();
}

bool allocationfault::failed() const
{
    return refused.load();
}

propertystorage* allocationfault::storage()
{
    return &counted_storage;
}
