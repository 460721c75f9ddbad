// The host's form fields as the strategy reads them: each of the nine fields gives the
// multiplier of its level. A field left empty gives the default multiplier; any other value
// is taken as int(value), which raises for what it cannot take.
//
// "Left empty" is equality, as the interpreter tests it, with each of these values in turn,
// stopping at the first that holds: False, " ", "" and None. The order matters to a value
// whose own == has effects or raises. The binding that reads a field states each value as the
// interpreter's object and asks `left_empty` with its equality.
#pragma once

#include <array>

namespace orvanta::form {

/// The multiplier of a field left empty.
inline constexpr int kEmptyFieldMultiplier = 2;

/// The values an empty field equals.
enum class EmptyValue { false_value, space, empty_string, none };

/// The empty values in the order they are tested.
inline constexpr std::array<EmptyValue, 4> kEmptyValues{EmptyValue::false_value, EmptyValue::space,
                                                        EmptyValue::empty_string, EmptyValue::none};

/// Whether a field is left empty: `equals(v)` is the field's equality with the empty value v,
/// asked for each in turn until one holds.
template <class Equals>
bool left_empty(Equals&& equals) {
    for (const EmptyValue v : kEmptyValues) {
        if (equals(v)) return true;
    }
    return false;
}

}  // namespace orvanta::form
