// One owner per Win32 handle. Predefined registry roots are never wrapped.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <winsvc.h>

#include <cstdint>

// None is the handle value that means "no handle", as a number: a pointer
// such as INVALID_HANDLE_VALUE cannot be a template argument.
template <typename T, auto Close, intptr_t NoneValue = 0>
class unique_handle_t {
public:
    unique_handle_t() = default;
    explicit unique_handle_t(T h) : h_(h) {}
    unique_handle_t(unique_handle_t&& o) noexcept : h_(o.release()) {}
    unique_handle_t& operator=(unique_handle_t&& o) noexcept
    {
        reset(o.release());
        return *this;
    }
    unique_handle_t(const unique_handle_t&) = delete;
    unique_handle_t& operator=(const unique_handle_t&) = delete;
    ~unique_handle_t() { reset(); }
    T get() const { return h_; }
    T* put()
    {
        reset();
        return &h_;
    }
    T release()
    {
        T h = h_;
        h_ = none();
        return h;
    }
    void reset(T h = none())
    {
        if (h_ != none()) Close(h_);
        h_ = h;
    }
    explicit operator bool() const { return h_ != none(); }

private:
    static T none() { return reinterpret_cast<T>(NoneValue); }
    T h_ = none();
};

namespace winhandle_detail {
inline void closehandle(HANDLE h) { ::CloseHandle(h); }
inline void closekey(HKEY h) { ::RegCloseKey(h); }
inline void freelibrary(HMODULE h) { ::FreeLibrary(h); }
inline void closeservice(SC_HANDLE h) { ::CloseServiceHandle(h); }
inline void destroyicon(HICON h) { ::DestroyIcon(h); }
inline void deleteobject(HGDIOBJ h) { ::DeleteObject(h); }
inline void findclose(HANDLE h) { ::FindClose(h); }
}  // namespace winhandle_detail

using unique_handle = unique_handle_t<HANDLE, &winhandle_detail::closehandle>;
using unique_file = unique_handle_t<HANDLE, &winhandle_detail::closehandle, -1>;  // INVALID_HANDLE_VALUE
using unique_find = unique_handle_t<HANDLE, &winhandle_detail::findclose, -1>;
using unique_hkey = unique_handle_t<HKEY, &winhandle_detail::closekey>;
using unique_hmodule = unique_handle_t<HMODULE, &winhandle_detail::freelibrary>;
using unique_schandle = unique_handle_t<SC_HANDLE, &winhandle_detail::closeservice>;
using unique_hicon = unique_handle_t<HICON, &winhandle_detail::destroyicon>;
using unique_gdiobj = unique_handle_t<HGDIOBJ, &winhandle_detail::deleteobject>;

// COM interface pointer: Release on reset.
template <typename I>
class com_ptr {
public:
    com_ptr() = default;
    ~com_ptr() { reset(); }
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    I** put()
    {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset()
    {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I* p_ = nullptr;
};

// COM on the calling thread for one scope (apartment model). Uninitialised
// only when this scope's own initialisation succeeded (S_OK or S_FALSE): a
// caller's apartment of another model stays as the caller set it up.
class com_scope {
public:
    com_scope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~com_scope()
    {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    com_scope(const com_scope&) = delete;
    com_scope& operator=(const com_scope&) = delete;

private:
    HRESULT result_;
};

// A critical section for the life of its owner, and one scope holding it.
class critical_section {
public:
    critical_section() { InitializeCriticalSection(&section_); }
    ~critical_section() { DeleteCriticalSection(&section_); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class section_lock {
public:
    explicit section_lock(critical_section& section) : section_(section) { section_.lock(); }
    ~section_lock() { section_.unlock(); }
    section_lock(const section_lock&) = delete;
    section_lock& operator=(const section_lock&) = delete;

private:
    critical_section& section_;
};
