// The key list the open-host adapters take as one string parameter: colours
// separated by '+' or blanks, because the hosts split their own arguments at
// ',', ':', '|' and ';'.
#ifndef SOLVANE_ADAPTERS_KEY_TEXT_H
#define SOLVANE_ADAPTERS_KEY_TEXT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PF_Host.h"

namespace adapters {

enum class KeyForms {
    // #RRGGBB, #RRGGBBAA, or four (three: alpha 255) whole numbers 0..255 as
    // "r,g,b,a": the frei0r filter, whose frames are 8-bit.
    k8Bit,
    // The 8-bit hex forms, #RRRRGGGGBBBB[AAAA] in file levels 0..65535, and
    // "r,g,b[,a]" as floats kept exactly: the forms the pfhost command takes.
    kAll,
};

// The keys as the module receives them: float ARGB, 8-bit levels as c / 255,
// 16-bit file levels at the host level they read as, over 32768.
// nullopt with *why set when a colour cannot be read or there are more than
// MAX_COLOR_NUM; an empty text is no key at all.
std::optional<std::vector<PF_PixelFloat>> ParseKeyText(std::string_view text, KeyForms forms,
                                                       std::string *why);

// The accepted forms, for messages.
const char *KeyFormsText(KeyForms forms);

}  // namespace adapters

#endif
