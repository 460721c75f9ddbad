// The forms of the draws' work a test can run on this processor.
#pragma once

#include <string>
#include <vector>

#include "orvanta/cpu.hpp"

namespace orvanta {

/// Every set of paths this processor can run: the portable forms, SSE2, SSE2 with the bit
/// extraction, AVX2, AVX2 with the bit extraction.
inline std::vector<SimdPaths> runnable_paths() {
    const SimdPaths cpu = detected_paths();
    std::vector<SimdPaths> all{SimdPaths{}};
    for (const SimdPaths p : {SimdPaths{true, false, false}, SimdPaths{true, false, true},
                              SimdPaths{true, true, false}, SimdPaths{true, true, true}}) {
        if ((!p.sse2 || cpu.sse2) && (!p.avx2 || cpu.avx2) && (!p.pext || cpu.pext))
            all.push_back(p);
    }
    return all;
}

inline std::string paths_name(SimdPaths p) {
    return std::string(p.sse2 ? "sse2" : "portable") + (p.avx2 ? "+avx2" : "") +
           (p.pext ? "+pext" : "");
}

}  // namespace orvanta
