// Positions and rectangles of an image as the user types them, and the files
// of an image or a sequence that colors and probe read.
#ifndef PFHOST_CLI_IMAGE_POINTS_H
#define PFHOST_CLI_IMAGE_POINTS_H

#include "keys/color_count.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Point {
    A_long x = 0, y = 0;
};

// "X,Y": whole numbers from 0, from the top-left. UsageError otherwise.
Point ParsePoint(const std::string &text);
// "X,Y,W,H" with W and H at least 1. UsageError otherwise.
Region ParseRegion(const std::string &text);

// The input file, or with `frames` (a frame set: "1-48", "1-100x5",
// "1,5,10-20") the files of the pattern; every
// file must exist. UsageError names what is missing or wrong.
std::vector<std::filesystem::path> InputFiles(const std::string &input,
                                              const std::optional<std::string> &frames);

}  // namespace cli

#endif
