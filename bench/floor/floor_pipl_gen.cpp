// Writes the property list of the copy-only floor module as C++ source that
// places it in the module's ".pipl" section. Same properties as Solvane's, with
// a name and match name of its own so that no host mistakes one for the other.
//   floor_pipl_gen FILE
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "FloorIdentity.h"
#include "PiPL.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_pipl_gen FILE\n");
        return 2;
    }
    try {
        std::vector<pipl::Property> props = pipl::SolvaneWindowsProperties();
        for (pipl::Property &p : props) {
            if (p.key == pipl::FourCC("name")) {
                p.text = FLOOR_NAME;
            } else if (p.key == pipl::FourCC("eMNA")) {
                p.text = FLOOR_MATCH_NAME;
            }
        }
        const std::string src = pipl::ElfEmbedSource(pipl::EncodeWindows(props));
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << src;
        out.close();
        if (!out) {
            std::fprintf(stderr, "floor_pipl_gen: cannot write %s\n", argv[1]);
            return 1;
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "floor_pipl_gen: %s\n", e.what());
        return 1;
    }
}
