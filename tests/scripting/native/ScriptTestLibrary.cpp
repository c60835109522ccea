// A shared library for the script tests of Library: one export per kind of argument and result.
#include <cstdint>
#include <cstring>
#include <cwchar>

extern "C" {

int qz_add_int(int a, int b) {
    return a + b;
}

long qz_twice_long(long x) {
    return x * 2;
}

double qz_half(double x) {
    return x / 2;
}

float qz_float_plus(float a, float b) {
    return a + b;
}

int qz_negate_bool(bool b) {
    return b ? 0 : 1;
}

// Bytes of UTF-8 text.
int qz_utf8_bytes(const char* s) {
    return s ? static_cast<int>(std::strlen(s)) : -1;
}

// UTF-16 code units.
int qz_utf16_units(const char16_t* s) {
    if (!s) return -1;
    int n = 0;
    while (s[n]) ++n;
    return n;
}

// wchar_t units (UTF-32 on Linux).
int qz_wide_units(const wchar_t* s) {
    return s ? static_cast<int>(std::wcslen(s)) : -1;
}

// The first UTF-16 unit, to see which text arrived.
int qz_utf16_first(const char16_t* s) {
    return s ? s[0] : -1;
}

int qz_sum_ints(const int* values, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    return sum;
}

double qz_sum_doubles(const double* values, int count) {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    return sum;
}

// Reads through the pointer and writes back, which the caller never sees.
int qz_read_and_write(int* p) {
    const int old = *p;
    *p = 99;
    return old;
}

int qz_is_null(void* p) {
    return p == nullptr ? 1 : 0;
}

long qz_pointer_value(void* p) {
    return static_cast<long>(reinterpret_cast<std::intptr_t>(p));
}

const char* qz_greeting() {
    return "hello from C, ünïcode";
}

const char* qz_no_text() {
    return nullptr;
}

const char16_t* qz_utf16_text() {
    return u"日本";
}

const wchar_t* qz_wide_text() {
    return L"wide 𝄞";
}

void* qz_some_pointer() {
    static int value = 1;
    return &value;
}

void qz_nothing() {}
}
