// Takes the CLIPBOARD selection of $DISPLAY and answers it with more than a reader should take:
//   endless-incr               UTF8_STRING as an INCR transfer that states 4 KiB and never ends
//   text <MiB>                 UTF8_STRING of that many MiB, as an INCR transfer stating its size
//   file <type> <path>         the file's bytes under that target (INCR past 256 KiB, stating its
//                              size)
//   flat-png <width> <height>  image/png: a black 8-bit grey PNG of that size, made here (a few
//                              hundred KB however large)
//   screenshot-png <width> <height>
//                              image/png: a screenshot-like RGB PNG of a desktop with windows of
//                              text, made here
//   progressive-jpeg <side> <copies>
//                              image/png holding a JPEG: a grey progressive picture side x side,
//                              its smallest AC scan (with its tables) repeated that many times more
// With --reassert first, it sets the selection again about 690 times a second, keeping its content,
// until it reads "s" on its standard input: then it sets it once more with a new content (the
// first byte of a text becomes "y", the last of other contents changes) and no more.
// TARGETS is answered too. Prints "ready" once it owns the selection, "request <target>" for each
// request; ends when its standard input closes, when another client takes the selection, or when
// it is killed. Requestors that go away mid-transfer are forgotten.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Last: it needs FILE declared before it.
#include <jpeglib.h>

namespace {

constexpr std::size_t chunk_size = 256 * 1024;

void put_be32(std::string& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
}

std::string png_chunk(const char* type, const std::string& data) {
    std::string out;
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
    return out;
}

// The colour of a screenshot-like desktop at (x, y): a soft wallpaper, a top panel, and windows
// holding lines of small dark marks, as text is, and a photo: large even areas, sharp edges, grain.
void screenshot_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                      Bytef* rgb) {
    auto set = [&](int r, int g, int b) {
        rgb[0] = static_cast<Bytef>(r), rgb[1] = static_cast<Bytef>(g),
        rgb[2] = static_cast<Bytef>(b);
    };
    if (y < 56) return set(32, 32, 36);
    if (x >= width * 0.52 && x < width * 0.92 && y >= height * 0.42 && y < height * 0.86) {
        // A photo in a window: smooth shapes under fine grain.
        std::uint32_t n = x * 73856093u ^ y * 19349663u;
        n ^= n >> 13, n *= 0x5bd1e995u, n ^= n >> 15;
        const int grain = int(n % 24) - 12;
        const int r = 90 + int(80 * std::sin(x * 0.004) * std::cos(y * 0.006)) + grain;
        const int g = 120 + int(60 * std::sin((x + y) * 0.003)) + grain;
        const int b = 100 + int(70 * std::cos(x * 0.005 - y * 0.002)) + grain;
        return set(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
    }
    const struct {
        double x, y, w, h;
    } windows[] = {{0.03, 0.06, 0.57, 0.70}, {0.47, 0.23, 0.49, 0.67}, {0.10, 0.55, 0.34, 0.40}};
    for (int i = 2; i >= 0; --i) {  // the last drawn is on top
        const auto& w = windows[i];
        const std::uint32_t x0 = std::uint32_t(w.x * width), y0 = std::uint32_t(w.y * height);
        const std::uint32_t x1 = x0 + std::uint32_t(w.w * width),
                            y1 = y0 + std::uint32_t(w.h * height);
        if (x < x0 || x >= x1 || y < y0 || y >= y1) continue;
        if (y < y0 + 64) return set(222, 222, 226);
        const std::uint32_t line = (y - y0 - 64) / 38, in_line = (y - y0 - 64) % 38;
        const std::uint32_t glyph = (x - x0) / 11, in_glyph = (x - x0) % 11;
        std::uint32_t h = (line * 2654435761u) ^ (glyph * 40503u) ^ (i * 977u);
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        const bool word_gap = h % 9 == 0, line_end = glyph > 20 + (line * 7919u) % 150;
        const std::uint32_t tall = 14 + h % 8, wide = 2 + (h >> 8) % 6;
        if (x - x0 > 40 && !word_gap && !line_end && in_glyph < wide && in_line >= 30 - tall &&
            in_line < 30)
            return set(30, 30, 40);
        return set(252, 252, 252);
    }
    return set(40 + int(y * 60 / height), 70, 120 - int(y * 40 / height));
}

enum class PngKind { Flat, Screenshot };

// Black 8-bit grey, or a screenshot-like RGB desktop; no interlace.
std::string make_png(std::uint32_t width, std::uint32_t height, PngKind kind) {
    const bool rgb = kind == PngKind::Screenshot;
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += rgb ? std::string("\x08\x02\x00\x00\x00", 5) : std::string("\x08\x00\x00\x00\x00", 5);
    z_stream z{};
    deflateInit(&z, rgb ? Z_DEFAULT_COMPRESSION : Z_BEST_COMPRESSION);
    std::vector<Bytef> row(std::size_t(width) * (rgb ? 3 : 1) + 1, 0);  // filter byte 0 first
    std::vector<Bytef> buf(1 << 20);
    std::string idat;
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        if (rgb && !last)
            for (std::uint32_t x = 0; x < width; ++x)
                screenshot_pixel(x, y, width, height, &row[1 + 3 * std::size_t(x)]);
        z.next_in = row.data();
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

// A grey progressive JPEG (libjpeg's standard scan script) whose smallest AC scan, with the
// tables written before it, comes `copies` times more before its end: each copy is a few dozen
// bytes but a pass over every coefficient for a decoder.
std::string progressive_jpeg(unsigned side, unsigned copies) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = side;
    c.image_height = side;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(side);
    while (c.next_scanline < c.image_height) {
        for (unsigned x = 0; x < side; ++x)
            row[x] = static_cast<JSAMPLE>(((x / 64) + (c.next_scanline / 64)) % 2 ? 96 : 160);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::string jpeg(reinterpret_cast<char*>(out), size);
    std::free(out);
    jpeg_destroy_compress(&c);
    // Walk the markers: each scan is its SOS segment and its entropy-coded data, and the part
    // that goes with it starts where the previous scan ended (its tables).
    const auto* b = reinterpret_cast<const unsigned char*>(jpeg.data());
    const std::size_t n = jpeg.size();
    std::size_t pos = 2, unit_start = 2, best_start = 0, best_end = 0, eoi = n;
    while (pos + 4 <= n) {
        if (b[pos] != 0xFF) break;
        const unsigned char marker = b[pos + 1];
        if (marker == 0xD9) {
            eoi = pos;
            break;
        }
        const std::size_t length = (std::size_t(b[pos + 2]) << 8) | b[pos + 3];
        std::size_t end = pos + 2 + length;
        if (marker == 0xDA) {
            const unsigned components = b[pos + 4];
            const unsigned ss = b[pos + 5 + 2 * components];
            while (end + 1 < n &&
                   !(b[end] == 0xFF && b[end + 1] != 0 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
                ++end;
            if (ss > 0 && (best_end == 0 || end - unit_start < best_end - best_start)) {
                best_start = unit_start;
                best_end = end;
            }
            unit_start = end;
        }
        pos = end;
    }
    std::string hostile = jpeg.substr(0, eoi);
    const std::string unit = jpeg.substr(best_start, best_end - best_start);
    hostile.reserve(hostile.size() + unit.size() * copies + 2);
    for (unsigned i = 0; i < copies; ++i) hostile += unit;
    hostile += "\xFF\xD9";
    return hostile;
}

struct Transfer {
    Atom type = None;
    std::size_t sent = 0;
    bool done = false;
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    bool reassert = argc >= 2 && std::strcmp(argv[1], "--reassert") == 0;
    if (reassert) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: [--reassert] endless-incr | text <MiB> | file <type> <path> | "
                     "flat-png <width> <height> | screenshot-png <width> <height> | "
                     "progressive-jpeg <side> <copies>\n");
        return 2;
    }
    const std::string mode = argv[1];
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Atom target = XInternAtom(d, "UTF8_STRING", False);
    std::string content;  // file mode
    std::size_t total = 0;
    bool endless = mode == "endless-incr";
    if (mode == "text" && argc >= 3) {
        total = std::strtoull(argv[2], nullptr, 10) << 20;
    } else if (mode == "file" && argc >= 4) {
        target = XInternAtom(d, argv[2], False);
        std::ifstream in(argv[3], std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
        total = content.size();
    } else if ((mode == "flat-png" || mode == "screenshot-png") && argc >= 4) {
        target = XInternAtom(d, "image/png", False);
        content = make_png(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                           static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                           mode == "flat-png" ? PngKind::Flat : PngKind::Screenshot);
        total = content.size();
    } else if (mode == "progressive-jpeg" && argc >= 4) {
        target = XInternAtom(d, "image/png", False);
        content = progressive_jpeg(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)),
                                   static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
        total = content.size();
    } else if (!endless) {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != w) {
        std::fprintf(stderr, "selection not taken\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const std::string filler(chunk_size, 'x');
    std::string first = filler;  // a text's first chunk, which "s" changes
    auto chunk_at = [&](std::size_t offset) -> std::pair<const char*, std::size_t> {
        if (endless) return {filler.data(), chunk_size};
        const std::size_t left = total - offset;
        const std::size_t n = left < chunk_size ? left : chunk_size;
        if (!content.empty()) return {content.data() + offset, n};
        return {offset == 0 ? first.data() : filler.data(), n};
    };
    std::map<std::pair<Window, Atom>, Transfer> transfers;

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    auto next_reassert = std::chrono::steady_clock::now();
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionClear) return 0;
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                char* name = XGetAtomName(d, r.target);
                std::printf("request %s\n", name ? name : "?");
                std::fflush(stdout);
                if (name) XFree(name);
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = r.requestor;
                reply.selection = r.selection;
                reply.target = r.target;
                reply.time = r.time;
                reply.property = r.property == None ? r.target : r.property;
                if (r.target == targets) {
                    const Atom offered[] = {targets, target};
                    XChangeProperty(d, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 2);
                } else if (r.target == target) {
                    if (!endless && total <= chunk_size) {
                        auto [data, n] = chunk_at(0);
                        XChangeProperty(d, r.requestor, reply.property, target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(data),
                                        static_cast<int>(n));
                    } else {
                        XSelectInput(d, r.requestor, PropertyChangeMask | StructureNotifyMask);
                        const long stated = endless ? 4096 : static_cast<long>(total);
                        XChangeProperty(d, r.requestor, reply.property, incr, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&stated), 1);
                        transfers[{r.requestor, reply.property}] = Transfer{target, 0, false};
                    }
                } else {
                    reply.property = None;
                }
                XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(d);
            } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
                auto it = transfers.find({e.xproperty.window, e.xproperty.atom});
                if (it == transfers.end()) continue;
                Transfer& t = it->second;
                if (t.done) {
                    transfers.erase(it);
                    continue;
                }
                auto [data, n] = chunk_at(t.sent);
                XChangeProperty(d, e.xproperty.window, e.xproperty.atom, t.type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data), static_cast<int>(n));
                t.sent += n;
                if (n == 0) t.done = true;
                XFlush(d);
            } else if (e.type == DestroyNotify) {
                for (auto it = transfers.begin(); it != transfers.end();)
                    it = it->first.first == e.xdestroywindow.window ? transfers.erase(it)
                                                                    : std::next(it);
            }
        }
        // About 690 times a second, as a program that sets the selection at each of its events.
        if (poll(fds, 2, reassert ? 1 : -1) < 0) continue;
        if (reassert) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_reassert) {
                XSetSelectionOwner(d, clipboard, w, CurrentTime);
                XFlush(d);
                next_reassert += std::chrono::microseconds(1450);
                if (next_reassert < now) next_reassert = now;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c;
            if (read(STDIN_FILENO, &c, 1) <= 0) return 0;
            if (c == 's') {
                reassert = false;
                first[0] = 'y';
                if (!content.empty()) content[content.size() - 1] ^= 1;
                XSetSelectionOwner(d, clipboard, w, CurrentTime);
                XFlush(d);
                std::printf("settled\n");
                std::fflush(stdout);
            }
        }
    }
}
