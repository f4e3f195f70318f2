// The parameter list the Solvane module declares (a slider and 100 colours
// all named "Color"), for the targets that parse what users write.
#ifndef SOLVANE_FUZZ_PARAMS_H
#define SOLVANE_FUZZ_PARAMS_H

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "effect/params.h"

namespace fuzz {

inline const cli::ParamList &SolvaneParams() {
    static const cli::ParamList list = [] {
        std::vector<cli::ParamInfo> params;
        cli::ParamInfo slider;
        slider.index = slider.id = 1;
        slider.type = PF_Param_SLIDER;
        slider.name = "Enabled Color Num";
        slider.valid_min = 0;
        slider.valid_max = 100;
        slider.default_number = 1;
        params.push_back(slider);
        for (int k = 0; k < 100; ++k) {
            cli::ParamInfo c;
            c.index = c.id = 2 + k;
            c.type = PF_Param_COLOR;
            c.name = "Color";
            params.push_back(c);
        }
        return cli::ParamList(std::move(params));
    }();
    return list;
}

[[noreturn]] inline void Fail(const char *target, const char *what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

}  // namespace fuzz

#endif
