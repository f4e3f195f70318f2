// How colours are written on the command line and printed back: key colours
// as the module receives them (float ARGB), and stored pixels in a form that
// reads back to a key that keeps exactly that pixel at its depth.
#ifndef PFHOST_CLI_COLOR_SYNTAX_H
#define PFHOST_CLI_COLOR_SYNTAX_H

#include <PF_Host.h>

#include <optional>
#include <string>
#include <string_view>

namespace cli {

// A colour as float ARGB, stored exactly as given (no clamping).
struct Color {
    float alpha = 1.0f, red = 0.0f, green = 0.0f, blue = 0.0f;
    bool operator==(const Color &) const = default;
};

// The accepted forms, one line each, for help texts and error messages.
extern const char *const kColorFormsHelp;
// The same on one line: "#RRGGBB, #RRGGBBAA, ...".
extern const char *const kColorFormsShort;

// Reads a colour:
//   #RRGGBB, #RRGGBBAA                8-bit levels, alpha last
//   #RRRRGGGGBBBB, #RRRRGGGGBBBBAAAA  16-bit file levels 0..65535, mapped to
//                                     the host's 0..32768 as files are read
//   r,g,b or r,g,b,a                  finite floats, kept exactly
// nullopt with *why set on bad syntax; *why ends with the accepted forms.
std::optional<Color> ParseColor(std::string_view text, std::string *why);

// "#RRGGBBAA" when every channel is exactly an 8-bit level (c / 255 in single
// precision), so it reads back to the same floats; else "r,g,b,a" with the
// shortest decimal form that reads back to each float.
std::string FormatColor(const Color &c);

// The shortest decimal form of a float that reads back to the same float.
std::string FormatFloat(float f);

// Stored pixels, printed so that ParseColor gives back KeyFor(pixel):
//   8-bit   "#RRGGBBAA"
//   16-bit  "#RRRRGGGGBBBBAAAA" in file levels (each host level has exactly
//           one file level that reads back to it); levels above 32768, which
//           no file holds, as floats
//   float   FormatColor of the pixel itself
std::string FormatPixel(const PF_Pixel8 &p);
std::string FormatPixel(const PF_Pixel16 &p);
std::string FormatPixel(const PF_PixelFloat &p);
// 16-bit values as a file stores them (0..65535), "#RRRRGGGGBBBBAAAA": what
// another tool shows for the pixel, and a key for the level it reads as.
std::string FormatStored16(const PF_Pixel16 &stored);

// The key colour that the module compares equal to this pixel at its depth
// (and, at 32 bits, to every pixel within the float tolerance of it).
Color KeyFor(const PF_Pixel8 &p);
Color KeyFor(const PF_Pixel16 &p);
Color KeyFor(const PF_PixelFloat &p);

// A float colour that looks like 8-bit levels typed as floats ("230,25,75":
// red, green and blue whole numbers from 0 to 255, at least one above 1): the
// hex form that was probably meant. nullopt otherwise.
std::optional<std::string> EightBitLookalike(const Color &c);

}  // namespace cli

#endif
