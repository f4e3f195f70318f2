// The effect's parameter list as the module declared it, and how a user names
// a parameter: an index ("4"), a name ("Enabled Color Num") or a name with a
// 1-based occurrence ("Color[3]", the third parameter named Color).
#ifndef PFHOST_CLI_PARAMS_H
#define PFHOST_CLI_PARAMS_H

#include "effect/param_value.h"

#include <PF_Host.h>

#include <string>
#include <vector>

namespace cli {

struct ParamInfo {
    int index = 0;
    int id = 0;
    PF_ParamType type = PF_Param_RESERVED;
    std::string name;
    PF_ParamFlags flags = 0;
    // Sliders.
    int valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0;
    double default_number = 0;
    // Colours.
    Color default_color;
};

class ParamList {
public:
    ParamList() = default;
    explicit ParamList(std::vector<ParamInfo> params) : params_(std::move(params)) {}

    const std::vector<ParamInfo> &all() const { return params_; }
    const ParamInfo *ByIndex(int index) const;

    // The parameter a user's reference names; UsageError when none or more
    // than one does. The input layer (index 0) cannot be named.
    const ParamInfo &Resolve(const std::string &ref) const;

    // The shortest reference that names this parameter: its name when unique,
    // else "name[occurrence]".
    std::string CanonicalRef(const ParamInfo &p) const;

    // Parses a value for a parameter: a whole number within the valid range of
    // a slider, a colour for a colour. UsageError says what to fix.
    ParamValue ParseValue(const ParamInfo &p, const std::string &text) const;
    // Checks a value that came from a project file in the same way.
    void CheckValue(const ParamInfo &p, const ParamValue &v) const;

private:
    std::vector<ParamInfo> params_;
};

// "NAME=VALUE" split at the first '='; UsageError when there is none.
std::pair<std::string, std::string> SplitAssignment(const std::string &text);

const char *ParamTypeName(PF_ParamType type);

}  // namespace cli

#endif
