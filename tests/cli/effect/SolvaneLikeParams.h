// A parameter list shaped like the module's, for the tests of the pieces
// that read parameters by name.
#ifndef PFHOST_TESTS_CLI_SOLVANE_LIKE_PARAMS_H
#define PFHOST_TESTS_CLI_SOLVANE_LIKE_PARAMS_H

#include "effect/params.h"

#include <string>
#include <vector>

namespace cli {

inline ParamList SolvaneLikeParams() {
    std::vector<ParamInfo> list;
    ParamInfo slider;
    slider.index = 1;
    slider.id = 1;
    slider.type = PF_Param_SLIDER;
    slider.name = "Enabled Color Num";
    slider.valid_min = 0;
    slider.valid_max = 100;
    list.push_back(slider);
    for (int k = 0; k < 100; ++k) {
        ParamInfo c;
        c.index = c.id = 2 + k;
        c.type = PF_Param_COLOR;
        c.name = "Color";
        list.push_back(c);
    }
    return ParamList(std::move(list));
}

}  // namespace cli

#endif
