// The date-time type: an OLE Automation date, days since 30 December 1899 with the fraction being
// the time of day.
//
// It is a type of its own rather than a plain double, so that code choosing by type (the script
// binding above all) can tell a date-time from a number: a TDateTime crosses into scripts as a
// Date. It converts implicitly from and to double, so arithmetic, comparisons and storage read
// as they would with a double; it has a double's size and layout and, like a double, is left
// uninitialised by default construction.
#pragma once

namespace qz {

struct TDateTime {
    double Value;

    TDateTime() = default;
    constexpr TDateTime(double value) noexcept : Value(value) {}  // NOLINT: a number is a date
    constexpr operator double() const noexcept { return Value; }  // NOLINT: a date is a number

    constexpr TDateTime& operator+=(double days) noexcept {
        Value += days;
        return *this;
    }
    constexpr TDateTime& operator-=(double days) noexcept {
        Value -= days;
        return *this;
    }
};

static_assert(sizeof(TDateTime) == sizeof(double), "a date-time is stored as a double");

}  // namespace qz
