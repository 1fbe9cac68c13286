// A library that another test library imports (see deptask.cpp).
extern "C" __declspec(dllexport) int dependvalue()
{
    return 42;
}
