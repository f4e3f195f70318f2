// Writes small ID-matte-style pictures: flat-colour objects with anti-aliased
// edges and a semi-transparent glass pane, stored with straight (unassociated)
// alpha so that every interior pixel holds its object's exact colour.
//
//   solvane-make-example png FILE.png            the 8-bit example
//   solvane-make-example sequence DIR COUNT      DIR/shot.0001.png ... (the disc moves)
//   solvane-make-example hdr FILE.exr            32-bit float, colours outside 0..1
//   solvane-make-example layers FILE.exr         half-float passes: beauty (R, G, B, A),
//                                                an ID pass (id.R, id.G, id.B, id.A), depth Z
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int WIDTH = 160, HEIGHT = 100, SUB = 4;  // SUB x SUB samples per pixel

using RGBA = std::array<float, 4>;  // straight colour, alpha last

struct Shape {
    std::function<bool(double, double)> inside;
    RGBA colour;
};

struct Palette {
    RGBA background, disc, square, triangle, glass;
};

// The 8-bit object colours; also what the README keys.
RGBA Hex(unsigned rgb, unsigned a = 255) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
            static_cast<float>((rgb >> 8) & 0xFF) / 255.0f, static_cast<float>(rgb & 0xFF) / 255.0f,
            static_cast<float>(a) / 255.0f};
}

const Palette IDMATTE{Hex(0x1E1E28), Hex(0xE6194B), Hex(0x3CB44B), Hex(0x4363D8),
                      Hex(0x42D4F4, 128)};
// Float scene: a hot disc with a slightly negative blue, a bright lamp.
const Palette HDR{{0.05f, 0.05f, 0.07f, 1.0f},
                  {1.5f, 0.0f, -0.01f, 1.0f},
                  {0.2f, 0.7f, 0.3f, 1.0f},
                  {4.0f, 2.5f, 1.0f, 1.0f},
                  {0.25f, 0.8f, 0.95f, 0.5f}};

// ID colours that half holds exactly, so that they can be typed as keys.
const Palette ID_PASS{{0.125f, 0.125f, 0.125f, 1.0f},
                      {0.875f, 0.125f, 0.25f, 1.0f},
                      {0.25f, 0.75f, 0.25f, 1.0f},
                      {0.25f, 0.375f, 0.875f, 1.0f},
                      {0.25f, 0.8125f, 0.9375f, 0.5f}};

std::vector<Shape> Scene(const Palette &p, double disc_x) {
    std::vector<Shape> s;
    s.push_back({[](double x, double) { return x < 110; }, p.background});
    s.push_back({[disc_x](double x, double y) {
                     return (x - disc_x) * (x - disc_x) + (y - 45) * (y - 45) < 25.0 * 25.0;
                 },
                 p.disc});
    s.push_back({[](double x, double y) {
                     // Rounded square 62..100 x 52..90, corner radius 8.
                     double cx = std::clamp(x, 70.0, 92.0), cy = std::clamp(y, 60.0, 82.0);
                     return x > 62 && x < 100 && y > 52 && y < 90 &&
                            (x - cx) * (x - cx) + (y - cy) * (y - cy) < 64.0;
                 },
                 p.square});
    s.push_back({[](double x, double y) {
                     // Triangle (70,10) (105,10) (88,42).
                     auto edge = [](double ax, double ay, double bx, double by, double px,
                                    double py) {
                         return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
                     };
                     double e1 = edge(70, 10, 105, 10, x, y), e2 = edge(105, 10, 88, 42, x, y),
                            e3 = edge(88, 42, 70, 10, x, y);
                     return (e1 >= 0 && e2 >= 0 && e3 >= 0) || (e1 <= 0 && e2 <= 0 && e3 <= 0);
                 },
                 p.triangle});
    s.push_back({[](double x, double y) {
                     // A pane turned by 12 degrees, in the transparent part.
                     const double a = 12.0 * 3.14159265358979 / 180.0;
                     double dx = x - 135, dy = y - 50;
                     double u = dx * std::cos(a) + dy * std::sin(a);
                     double v = -dx * std::sin(a) + dy * std::cos(a);
                     return std::abs(u) < 14 && std::abs(v) < 32;
                 },
                 p.glass});
    return s;
}

// Pixel = average of its samples, each the shapes composited "over" in order.
std::vector<RGBA> Render(const std::vector<Shape> &shapes) {
    std::vector<RGBA> px(WIDTH * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            double pr = 0, pg = 0, pb = 0, pa = 0;  // premultiplied sums
            for (int sy = 0; sy < SUB; ++sy)
                for (int sx = 0; sx < SUB; ++sx) {
                    double fx = x + (sx + 0.5) / SUB, fy = y + (sy + 0.5) / SUB;
                    double r = 0, g = 0, b = 0, a = 0;
                    for (const auto &s : shapes) {
                        if (!s.inside(fx, fy)) continue;
                        double sa = s.colour[3];
                        r = s.colour[0] * sa + r * (1 - sa);
                        g = s.colour[1] * sa + g * (1 - sa);
                        b = s.colour[2] * sa + b * (1 - sa);
                        a = sa + a * (1 - sa);
                    }
                    pr += r;
                    pg += g;
                    pb += b;
                    pa += a;
                }
            RGBA &o = px[static_cast<std::size_t>(y) * WIDTH + x];
            if (pa <= 0) {
                o = {0, 0, 0, 0};
                continue;
            }
            o = {static_cast<float>(pr / pa), static_cast<float>(pg / pa),
                 static_cast<float>(pb / pa), static_cast<float>(pa / (SUB * SUB))};
        }
    return px;
}

bool Write(const std::string &path, const std::vector<RGBA> &px, bool as_float) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), OIIO::geterror().c_str());
        return false;
    }
    OIIO::ImageSpec spec(WIDTH, HEIGHT, 4,
                         as_float ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    bool ok = out->open(path, spec);
    if (ok && as_float) {
        ok = out->write_image(OIIO::TypeDesc::FLOAT, px.data());
    } else if (ok) {
        std::vector<unsigned char> bytes;
        for (const auto &p : px)
            for (float c : p)
                bytes.push_back(
                    static_cast<unsigned char>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)));
        ok = out->write_image(OIIO::TypeDesc::UINT8, bytes.data());
    }
    ok = out->close() && ok;
    if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), out->geterror().c_str());
    return ok;
}

// Several passes in one file, as a renderer writes them: the beauty in the
// base layer, an ID pass in layer "id", and a depth channel.
bool WritePasses(const std::string &path) {
    const std::vector<RGBA> beauty = Render(Scene(HDR, 40)), id = Render(Scene(ID_PASS, 40));
    const std::vector<std::string> names{"R", "G", "B", "A", "id.R", "id.G", "id.B", "id.A", "Z"};
    OIIO::ImageSpec spec(WIDTH, HEIGHT, static_cast<int>(names.size()), OIIO::TypeDesc::HALF);
    spec.channelnames = names;
    spec.channelformats.assign(names.size(), OIIO::TypeDesc::HALF);
    spec.channelformats.back() = OIIO::TypeDesc::FLOAT;
    spec.alpha_channel = 3;
    spec.z_channel = 8;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    spec.attribute("compression", "piz");
    spec.attribute("renderer:passes", "beauty, id, depth");
    std::vector<float> px;
    for (int i = 0; i < WIDTH * HEIGHT; ++i) {
        const RGBA &b = beauty[static_cast<std::size_t>(i)], &d = id[static_cast<std::size_t>(i)];
        px.insert(px.end(), {b[0], b[1], b[2], b[3], d[0], d[1], d[2], d[3]});
        px.push_back(10.0f + static_cast<float>(i % WIDTH) * 0.05f);  // a floor sloping away
    }
    auto out = OIIO::ImageOutput::create(path);
    bool ok = out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data());
    ok = out && out->close() && ok;
    if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), OIIO::geterror().c_str());
    return ok;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: solvane-make-example png FILE.png\n"
                 "       solvane-make-example sequence DIR COUNT\n"
                 "       solvane-make-example hdr FILE.exr\n"
                 "       solvane-make-example layers FILE.exr\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    const std::string what = argv[1];
    if (what == "png" && argc == 3)
        return Write(argv[2], Render(Scene(IDMATTE, 40)), false) ? 0 : 1;
    if (what == "hdr" && argc == 3) return Write(argv[2], Render(Scene(HDR, 40)), true) ? 0 : 1;
    if (what == "layers" && argc == 3) return WritePasses(argv[2]) ? 0 : 1;
    if (what == "sequence" && argc == 4) {
        const int count = std::atoi(argv[3]);
        if (count < 1 || count > 9999) return Usage();
        std::error_code ec;
        std::filesystem::create_directories(argv[2], ec);
        for (int f = 1; f <= count; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "shot.%04d.png", f);
            // The disc crosses the frame from left to right.
            double x = 25 + 50.0 * (f - 1) / std::max(1, count - 1);
            if (!Write((std::filesystem::path(argv[2]) / name).string(), Render(Scene(IDMATTE, x)),
                       false))
                return 1;
        }
        return 0;
    }
    return Usage();
}
