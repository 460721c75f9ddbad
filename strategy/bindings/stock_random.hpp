// The interpreter's shared `random` generator, as the native simulation reads and writes it.
//
// The native draws equal the interpreter's only while the draws are the stock ones: the module
// bound as `random` is the standard module, its `randint` is the bound method of an instance of
// exactly `random.Random`, and none of the methods a draw goes through (or the state is read
// and written with) is replaced on that class, its base or the instance.
#pragma once

#include <optional>

#include "orvanta/py_random.hpp"
#include "pyglue/pybind.hpp"

namespace orvanta {

/// Narrows the forms of the draws' work (cpu.hpp) to those the environment variable
/// `ORVANTA_SIMD` names ("portable", "sse2", "pext", "avx2"), for the tests of each form;
/// called once at import. Unset or anything else: the processor's own.
void choose_simd_paths();

/// Remembers the standard `random` module and its stock methods; called once at import.
void remember_stock_random(py::handle random_module);

/// The generator behind the draws of `random_now.randint(0, 36)` when those draws are the
/// stock ones, else an empty object.
py::object stock_generator(py::handle random_now);

/// A stock generator's words and index, read and written with the `getstate` and `setstate`
/// of its base class (the ones `random.Random.getstate` and `setstate` call for this part of
/// the state). They run no Python code, so no signal handler can interrupt a write-back
/// half-way, and `gauss_next`, which draws never change, stays untouched.
class GeneratorState {
  public:
    /// Reads the state of `generator` (a stock generator).
    explicit GeneratorState(py::handle generator);

    const MtState& words() const { return words_; }

    /// Writes `words` back.
    void write(const MtState& words) const;

  private:
    py::object generator_;
    MtState words_;
};

}  // namespace orvanta
