#include "velmora/kernels/chart_layout.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::kernels {

bool rects_meet(const Rect& a, const Rect& b, double gap) {
    return a.x0 < b.x1 + gap && b.x0 < a.x1 + gap && a.y0 < b.y1 + gap && b.y0 < a.y1 + gap;
}

bool any_meet(const std::vector<Rect>& rects, double gap) {
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            if (rects_meet(rects[i], rects[j], gap)) return true;
    return false;
}

void clear_boxes(const std::vector<Rect>& boxes, const std::vector<Rect>& obstacles, double lo, double hi,
                 double gap, std::vector<double>& shift) {
    shift.assign(boxes.size(), 0.0);
    std::vector<Rect> taken(obstacles);
    taken.reserve(obstacles.size() + boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect& b = boxes[i];
        const double h = b.y1 - b.y0;
        auto clear_at = [&](double dy) {
            Rect m{b.x0, b.y0 + dy, b.x1, b.y1 + dy};
            if (m.y0 < lo - 1e-9 || m.y1 > hi + 1e-9) return false;
            for (const Rect& t : taken)
                if (rects_meet(m, t, gap)) return false;
            return true;
        };
        double best = 0.0;
        bool found = clear_at(0.0);
        if (!found) {
            // Candidate places: against each bound, and just above or below
            // everything in the box's column.
            std::vector<double> cands{lo - b.y0, hi - b.y1};
            for (const Rect& t : taken) {
                if (!(b.x0 < t.x1 + gap && t.x0 < b.x1 + gap)) continue;
                cands.push_back(t.y1 + gap + 1e-6 - b.y0);
                cands.push_back(t.y0 - gap - 1e-6 - h - b.y0);
            }
            std::sort(cands.begin(), cands.end(), [](double a, double c) { return std::fabs(a) < std::fabs(c); });
            for (double dy : cands)
                if (clear_at(dy)) {
                    best = dy;
                    found = true;
                    break;
                }
        }
        shift[i] = found ? best : 0.0;
        taken.push_back(Rect{b.x0, b.y0 + shift[i], b.x1, b.y1 + shift[i]});
    }
}

double shift_inside(double x0, double x1, double lo, double hi, double gap) {
    if (x0 < lo + gap) return lo + gap - x0;
    if (x1 > hi - gap) return std::max(hi - gap - x1, lo + gap - x0);
    return 0.0;
}

double top_below(const std::vector<Rect>& items, const std::vector<double>& anchor, const std::vector<double>& extra,
                 double lo, double hi, double y0, double y1, double keep_x0, double keep_x1, double keep_below) {
    double top = hi;
    const double room = keep_below - y0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Rect& r = items[i];
        if (!(r.x0 < keep_x1 && keep_x0 < r.x1)) continue;
        if (anchor[i] + extra[i] <= keep_below) continue;
        const double d = anchor[i] - y0;  // the anchor's height above the axis bottom
        const double avail = room - extra[i];
        if (d <= 0 || avail <= 0) continue;
        // The anchor's height scales by (hi - lo) / (top - lo).
        top = std::max(top, lo + (hi - lo) * d / avail);
    }
    (void)y1;
    return top;
}

std::vector<std::u32string> wrap_words(const std::u32string& text, std::size_t width) {
    std::vector<std::u32string> out;
    auto wrap_line = [&](const std::u32string& line) {
        // Words: runs without spaces, each split after its "/".
        std::vector<std::pair<std::u32string, bool>> words;  // (text, follows a space)
        std::u32string cur;
        bool spaced = false, pending_space = false;
        auto flush = [&]() {
            if (!cur.empty()) words.emplace_back(cur, spaced);
            cur.clear();
        };
        for (char32_t c : line) {
            if (c == U' ' || c == U'\t') {
                flush();
                pending_space = true;
                continue;
            }
            if (cur.empty()) {
                spaced = pending_space;
                pending_space = false;
            }
            cur.push_back(c);
            if (c == U'/') flush();
        }
        flush();
        std::u32string ln;
        for (const auto& [w, sp] : words) {
            const std::size_t add = w.size() + (ln.empty() ? 0 : (sp ? 1 : 0));
            if (!ln.empty() && ln.size() + add > width) {
                out.push_back(ln);
                ln.clear();
            }
            if (!ln.empty() && sp) ln.push_back(U' ');
            ln += w;
        }
        if (!ln.empty() || words.empty()) out.push_back(ln);
    };
    std::u32string line;
    for (char32_t c : text) {
        if (c == U'\n') {
            wrap_line(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    wrap_line(line);
    return out;
}

double text_columns(const std::u32string& text) {
    double w = 0;
    for (char32_t c : text) w += c >= 0x800 ? 2.0 : 1.0;
    return w;
}

}  // namespace velmora::kernels
