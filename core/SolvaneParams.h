// Parameter indices of the effect, as declared at parameter setup.
#ifndef SOLVANE_PARAMS_H
#define SOLVANE_PARAMS_H

enum {
    PARAM_INPUT = 0,
    PARAM_ENABLED_COLOR_NUM = 1,
    PARAM_COLOR_BASE = 2,
    MAX_COLOR_NUM = 100,
    PARAM_NUM_PARAMS = PARAM_COLOR_BASE + MAX_COLOR_NUM
};

static_assert(PARAM_NUM_PARAMS == 102);

#endif
