// The hand-over between the interpreter's Mersenne Twister and a native one:
// random.Random().getstate()[1], the 624 state words and the position (624:
// twist before the next output), as a tuple of 625 ints. Written once for
// every native generator type that holds `words` and `position`.
#pragma once

#include <cstdint>

#include "core/py.hpp"

namespace py {

inline constexpr int generator_words = 624;

// Fills `state` from `tuple`. False, with nothing raised, when the tuple has
// not that shape or its position is out of range: each caller refuses in its
// own terms. An element that is no int of the range raises the interpreter's
// error.
template <class State>
bool read_generator_state(PyObject* tuple, State& state, loc where = loc::current()) {
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != generator_words + 1) return false;
    for (int i = 0; i <= generator_words; ++i) {
        const unsigned long v = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(tuple, i));
        if (v == static_cast<unsigned long>(-1)) check_pending(where);  // the only value that may mean an error
        if (i < generator_words)
            state.words[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(v);
        else
            state.position = static_cast<int>(v);
    }
    return state.position >= 0 && state.position <= generator_words;
}

template <class State>
Ref generator_state_tuple(const State& state, loc where = loc::current()) {
    Ref tuple = check(PyTuple_New(generator_words + 1), where);
    for (int i = 0; i <= generator_words; ++i) {
        const unsigned long v =
            i < generator_words ? state.words[static_cast<std::size_t>(i)] : static_cast<unsigned long>(state.position);
        PyTuple_SET_ITEM(tuple.get(), i, check(PyLong_FromUnsignedLong(v), where).release());
    }
    return tuple;
}

}  // namespace py
