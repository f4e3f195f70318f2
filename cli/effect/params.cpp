/*
 * Turns what a user writes for a parameter into an entry of the declared list and a checked value
 * for it. Resolve finds the entry, and ParseValue and CheckValue then go by its type, naming it in
 * messages through CanonicalRef. ParseValue hands slider numbers on to CheckValue, so typed values
 * and project values meet the same range rules. Bad input ends in a UsageError, and the list
 * itself is not changed.
 */
#include "effect/params.h"

#include "errors.h"

#include <charconv>
#include <cmath>

namespace cli {
namespace {

// Empty text does not count as digits, so "Color[]" is refused. A sign does not either: "-1" is
// looked up as a name.
bool AllDigits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

const char *ParamTypeName(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER:
            return "layer";
        case PF_Param_SLIDER:
            return "slider";
        case PF_Param_COLOR:
            return "color";
        default:
            return "other";
    }
}

// Compares the stored index instead of using it as a position. The pointer leads into the list and
// is valid only as long as the list is.
const ParamInfo *ParamList::ByIndex(int index) const {
    for (const auto &p : params_)
        if (p.index == index) return &p;
    return nullptr;
}

const ParamInfo &ParamList::Resolve(const std::string &ref) const {
    // Digits are taken as an index before names are tried. A parameter whose name is itself "12"
    // can still be named as "12[1]".
    if (AllDigits(ref)) {
        int index = -1;
        auto [end, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), index);
        (void)end;
        if (ec == std::errc() && index == 0)
            throw UsageError(
                "parameter 0 is the input layer; it is the input file and cannot be set");
        // A number too large for int sets ec and ends in the same error as an unknown index.
        const ParamInfo *p = ec == std::errc() ? ByIndex(index) : nullptr;
        if (!p)
            throw UsageError("no parameter with index " + ref + " (indices run 1 to " +
                             std::to_string(params_.empty() ? 0 : params_.back().index) + ")");
        return *p;
    }
    std::string name = ref;
    int occurrence = 0;  // 0: the name must be unique
    if (!ref.empty() && ref.back() == ']') {
        // The last bracket is the one that counts, so a name may hold brackets of its own before
        // the occurrence. For "Color[3]" open is 5 and the size 8, which leaves one character,
        // "3", and the name "Color".
        auto open = ref.rfind('[');
        std::string num =
            open == std::string::npos ? "" : ref.substr(open + 1, ref.size() - open - 2);
        if (!AllDigits(num))
            throw UsageError("bad parameter reference '" + ref +
                             "': write NAME[N] with N counting from 1");
        auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), occurrence);
        (void)end;
        if (ec != std::errc() || occurrence < 1)
            throw UsageError("bad parameter reference '" + ref +
                             "': write NAME[N] with N counting from 1");
        name = ref.substr(0, open);
    }
    std::vector<const ParamInfo *> named;
    // Matches are kept in list order, which is what numbers the occurrences. Index 0 is left out
    // even if its name fits.
    for (const auto &p : params_)
        if (p.index > 0 && p.name == name) named.push_back(&p);
    if (named.empty()) {
        std::string known;
        for (const auto &p : params_) {
            if (p.index == 0) continue;
            std::string quoted = "\"" + p.name + "\"";
            // The quotes are part of the search, so "Color" is still added when "Color 2" is
            // already in the text.
            if (known.find(quoted) == std::string::npos)
                known += (known.empty() ? "" : ", ") + quoted;
        }
        throw UsageError("unknown parameter '" + name + "' (parameters: " + known + ")");
    }
    if (occurrence == 0) {
        if (named.size() > 1)
            throw UsageError("\"" + name + "\" names " + std::to_string(named.size()) +
                             " parameters; write " + name + "[1] to " + name + "[" +
                             std::to_string(named.size()) + "] or an index");
        return *named.front();
    }
    // The occurrence is at least 1 here, so neither the cast nor the subtraction below can wrap:
    // Color[3] takes named[2].
    if (static_cast<std::size_t>(occurrence) > named.size())
        throw UsageError("\"" + name + "\" has only " + std::to_string(named.size()) +
                         " occurrence" + (named.size() == 1 ? "" : "s") + "; '" + ref +
                         "' does not exist");
    return *named[static_cast<std::size_t>(occurrence - 1)];
}

// Counts the entries that share the name and notes the count reached at this one, so the second of
// three Color entries gives "Color[2]". Index 0 is skipped as in Resolve, which keeps the numbers
// of the two methods in step.
std::string ParamList::CanonicalRef(const ParamInfo &p) const {
    int count = 0, mine = 0;
    for (const auto &q : params_) {
        if (q.index == 0 || q.name != p.name) continue;
        ++count;
        if (q.index == p.index) mine = count;
    }
    if (count <= 1) return p.name;
    return p.name + "[" + std::to_string(mine) + "]";
}

void ParamList::CheckValue(const ParamInfo &p, const ParamValue &v) const {
    const std::string ref = CanonicalRef(p);
    if (p.type == PF_Param_SLIDER) {
        const double *d = std::get_if<double>(&v);
        if (!d) throw UsageError("\"" + ref + "\" is a slider; give it a number");
        // NaN is unequal to itself and is refused here; an infinity passes this test and fails the
        // range test below.
        if (std::trunc(*d) != *d)
            throw UsageError("\"" + ref + "\" takes a whole number, not " + FormatNumber(*d));
        if (*d < p.valid_min || *d > p.valid_max)
            throw UsageError("\"" + ref + "\" must be between " + std::to_string(p.valid_min) +
                             " and " + std::to_string(p.valid_max) + ", not " + FormatNumber(*d));
    } else if (p.type == PF_Param_COLOR) {
        if (!std::holds_alternative<Color>(v))
            throw UsageError("\"" + ref + "\" is a colour; give " + kColorFormsShort);
    } else {
        throw UsageError("\"" + ref + "\" is a " + ParamTypeName(p.type) +
                         " parameter, which cannot be set");
    }
}

ParamValue ParamList::ParseValue(const ParamInfo &p, const std::string &text) const {
    const std::string ref = CanonicalRef(p);
    if (p.type == PF_Param_COLOR) {
        std::string why;
        auto c = ParseColor(text, &why);
        if (!c) throw UsageError("bad colour '" + text + "' for \"" + ref + "\": " + why);
        return *c;
    }
    if (p.type == PF_Param_SLIDER) {
        auto d = ParseNumber(text);
        if (!d)
            throw UsageError("\"" + ref + "\" takes a number between " +
                             std::to_string(p.valid_min) + " and " + std::to_string(p.valid_max) +
                             ", not '" + text + "'");
        ParamValue v = *d;
        CheckValue(p, v);
        return v;
    }
    CheckValue(p, ParamValue{0.0});
    return 0.0;  // not reached: CheckValue throws for other types
}

// An empty name is refused, but "X=" passes with an empty value for the value parser to judge.
// Later '=' signs belong to the value, so a parameter with '=' in its name has to be given by
// index.
std::pair<std::string, std::string> SplitAssignment(const std::string &text) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError("--set takes PARAM=VALUE, not '" + text + "'");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace cli
