#pragma once
// `new (fallible) T` answers null when memory runs out. It is std::nothrow by
// another name: the library's own std::nothrow object lives in the unit that
// also holds the new-handler and its unwind tables, which every library would
// then carry for nothing.
#include <new>

inline constexpr std::nothrow_t fallible{};
