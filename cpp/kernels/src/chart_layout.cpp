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

namespace {

// The y range that `s` spans over the columns [xa, xb]; false when it does not
// reach them.
bool span_over(const Segment& s, double xa, double xb, double& ylo, double& yhi) {
    const double a = std::max(std::min(s.x0, s.x1), xa), b = std::min(std::max(s.x0, s.x1), xb);
    if (a > b) return false;
    double ya = s.y0, yb = s.y1;
    if (s.x1 != s.x0) {
        const double slope = (s.y1 - s.y0) / (s.x1 - s.x0);
        ya = s.y0 + (a - s.x0) * slope;
        yb = s.y0 + (b - s.x0) * slope;
    }
    ylo = std::min(ya, yb);
    yhi = std::max(ya, yb);
    return true;
}

}  // namespace

bool segment_meets(const Segment& s, const Rect& r, double gap) {
    double ylo = 0, yhi = 0;
    if (!span_over(s, r.x0 - gap, r.x1 + gap, ylo, yhi)) return false;
    return ylo < r.y1 + gap && r.y0 - gap < yhi;
}

void clear_boxes(const std::vector<Rect>& boxes, const std::vector<Rect>& obstacles, double lo, double hi,
                 double gap, std::vector<double>& shift) {
    std::vector<double> dx;
    place_boxes(boxes, obstacles, {}, {}, Rect{0.0, lo, 0.0, hi}, gap, false, dx, shift);
}

namespace {

// False when boxes a and b share a column of pixels, one of them stands
// nearer the other's point than its own, and they stand in the opposite
// vertical order to their points (the box beside a point would read as that
// point's). Boxes each over its own point read as theirs whatever their order.
bool in_order(const Rect& a, const Leader& la, const Rect& b, const Leader& lb) {
    if (!(a.x0 < b.x1 && b.x0 < a.x1)) return true;
    const double ca = (a.x0 + a.x1) / 2, cb = (b.x0 + b.x1) / 2;
    if (std::fabs(ca - la.x) < std::fabs(ca - lb.x) && std::fabs(cb - lb.x) < std::fabs(cb - la.x)) return true;
    const double points = la.y - lb.y;
    if (std::fabs(points) < 0.5) return true;
    return (points > 0) == ((a.y0 + a.y1) / 2 > (b.y0 + b.y1) / 2);
}

// The drawn part of the connector of box `r` to (x, y): from where the line
// from the box's centre to the point leaves the box, to the point. False when
// the point lies within the box (nothing of it shows).
bool shown_connector(const Rect& r, double x, double y, Segment& out) {
    const double cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2, ux = x - cx, uy = y - cy;
    double t = HUGE_VAL;
    if (ux != 0.0) t = std::min(t, (r.x1 - r.x0) / 2 / std::fabs(ux));
    if (uy != 0.0) t = std::min(t, (r.y1 - r.y0) / 2 / std::fabs(uy));
    if (!(t < 1.0)) return false;
    out = Segment{cx + t * ux, cy + t * uy, x, y};
    return true;
}

// True when the two pieces cross each other: each has its ends on either
// side of the other's line.
bool pieces_cross(const Segment& p, const Segment& q) {
    auto side = [](const Segment& s, double x, double y) {
        const double v = (s.x1 - s.x0) * (y - s.y0) - (s.y1 - s.y0) * (x - s.x0);
        return v > 1e-9 ? 1 : v < -1e-9 ? -1 : 0;
    };
    const int a = side(q, p.x0, p.y0), b = side(q, p.x1, p.y1), c = side(p, q.x0, q.y0), d = side(p, q.x1, q.y1);
    return a * b < 0 && c * d < 0;
}

// True when the drawn connectors of boxes a and b (to their leaders' points)
// cross: a reader following one line would come to the other's point.
bool connectors_cross(const Rect& a, const Leader& la, const Rect& b, const Leader& lb) {
    Segment sa, sb;
    return la.on && lb.on && shown_connector(a, la.x, la.y, sa) && shown_connector(b, lb.x, lb.y, sb) &&
           pieces_cross(sa, sb);
}

// One placing of the boxes in a given order (they are drawn in their own
// order, a later one over an earlier one). A box's level tells how much it had
// to give up: 0 nothing, 1 a connector may pass under a box (drawn over by
// it), 2 a connector may cross a box's text, 3 a line may run through it, 4 no
// place was clear of the boxes and obstacles (it stays where drawn).
struct Placing {
    const std::vector<Rect>& boxes;
    const std::vector<Rect>& obstacles;
    const std::vector<Segment>& lines;
    const std::vector<Leader>& leaders;
    const Rect& room;
    double gap;
    bool sideways;

    // Returns the sum of the levels' weights (0: every box clear of everything).
    long run(const std::vector<std::size_t>& order, std::vector<double>& dx, std::vector<double>& dy,
             std::vector<int>& level) const;
};

// What a box moved sideways by one distance can meet: the indices of the
// things that reach its column of pixels. Every test of a place in that column
// looks only at these; the others lie beside it and cannot meet it.
struct Near {
    // The taken rectangles within `gap` of the column, as (top + gap, bottom)
    // in the order of their tops, and the least bottom from each on: a box
    // meets one of them when its bottom lies under that one's top + gap and
    // its top + gap over that one's bottom.
    std::vector<std::pair<double, double>> tops;
    std::vector<double> least_bottom;
    std::vector<std::size_t> rects;  // the same rectangles, in their own order
    std::vector<std::size_t> stack;  // placed boxes sharing a pixel column with it
    std::vector<std::size_t> lines, wires;  // pieces spanning over the column
    std::vector<std::size_t> own;  // placed boxes its own connector's columns reach
};

long Placing::run(const std::vector<std::size_t>& order, std::vector<double>& dx, std::vector<double>& dy,
                  std::vector<int>& level) const {
    const double lo = room.y0, hi = room.y1;
    dx.assign(boxes.size(), 0.0);
    dy.assign(boxes.size(), 0.0);
    level.assign(boxes.size(), 0);
    std::vector<Rect> taken(obstacles);
    taken.reserve(obstacles.size() + boxes.size());
    std::vector<Segment> wires;  // the connectors of the boxes placed so far
    std::vector<std::size_t> taken_box, wire_box;  // whose box or connector each is
    std::vector<Segment> shown;  // the drawn parts of those connectors (shown_connector)
    long score = 0;
    Near near;
    std::vector<double> cands, xs;
    for (std::size_t i : order) {
        const Rect& b = boxes[i];
        const double h = b.y1 - b.y0;
        const Leader lead = i < leaders.size() ? leaders[i] : Leader{};
        auto moved = [&](double mx, double my) { return Rect{b.x0 + mx, b.y0 + my, b.x1 + mx, b.y1 + my}; };
        // The columns [xa, xb] that `s` reaches (span_over's own test).
        auto reaches = [](const Segment& s, double xa, double xb) {
            return !(std::max(std::min(s.x0, s.x1), xa) > std::min(std::max(s.x0, s.x1), xb));
        };
        // The tests of a place that do not depend on its height.
        auto column_open = [&](double mx) {
            const Rect m = moved(mx, 0.0);
            if (mx != 0.0 && (m.x0 < room.x0 + gap - 1e-9 || m.x1 > room.x1 - gap + 1e-9)) return false;
            return !(m.x0 < lead.x_lo + gap - 1e-9 || m.x1 > lead.x_hi - gap + 1e-9);
        };
        auto gather = [&](double mx, int lv) {
            const Rect m = moved(mx, 0.0);
            near.rects.clear();
            near.stack.clear();
            near.lines.clear();
            near.wires.clear();
            near.own.clear();
            near.tops.clear();
            for (std::size_t k = 0; k < taken.size(); ++k) {
                const Rect& t = taken[k];
                if (m.x0 < t.x1 + gap && t.x0 < m.x1 + gap) {
                    near.rects.push_back(k);
                    // A rectangle with an unknown side meets nothing.
                    if (!std::isnan(t.y1 + gap) && !std::isnan(t.y0)) near.tops.push_back({t.y1 + gap, t.y0});
                }
                if (k >= obstacles.size() && m.x0 < t.x1 && t.x0 < m.x1) near.stack.push_back(k);
            }
            std::sort(near.tops.begin(), near.tops.end());
            near.least_bottom.resize(near.tops.size());
            for (std::size_t k = near.tops.size(); k-- > 0;)
                near.least_bottom[k] = k + 1 < near.tops.size() ? std::min(near.tops[k].second, near.least_bottom[k + 1])
                                                                : near.tops[k].second;
            if (lv <= 2)
                for (std::size_t k = 0; k < lines.size(); ++k)
                    if (reaches(lines[k], m.x0 - gap, m.x1 + gap)) near.lines.push_back(k);
            if (lv <= 1) {
                for (std::size_t k = 0; k < wires.size(); ++k)
                    if (reaches(wires[k], m.x0 - gap, m.x1 + gap)) near.wires.push_back(k);
                if (lead.on) {
                    const Segment own{(m.x0 + m.x1) / 2, 0.0, lead.x, lead.y};
                    for (std::size_t k = obstacles.size(); k < taken.size(); ++k)
                        if (reaches(own, taken[k].x0 - gap, taken[k].x1 + gap)) near.own.push_back(k);
                }
            }
        };
        // Whether the place moved by (mx, my) is clear at level `lv` (kClear);
        // kBlocked when what blocks it does at every level (a bound, a
        // rectangle, the order of a stack), else kGivenUp. `near` holds what
        // reaches the column moved by mx.
        enum { kClear, kBlocked, kGivenUp };
        auto clear_at = [&](double mx, double my, int lv) {
            const Rect m = moved(mx, my);
            if (m.y0 < lo - 1e-9 || m.y1 > hi + 1e-9) return kBlocked;
            if (mx != 0.0 && (m.x0 < room.x0 + gap - 1e-9 || m.x1 > room.x1 - gap + 1e-9)) return kBlocked;
            if (m.x0 < lead.x_lo + gap - 1e-9 || m.x1 > lead.x_hi - gap + 1e-9) return kBlocked;
            // A rectangle of the column met: one whose top + gap lies over the
            // box's bottom, with its bottom under the box's top + gap.
            const auto first = std::upper_bound(near.tops.begin(), near.tops.end(), m.y0,
                                                [](double y, const std::pair<double, double>& t) { return y < t.first; });
            if (first != near.tops.end() &&
                near.least_bottom[static_cast<std::size_t>(first - near.tops.begin())] < m.y1 + gap)
                return kBlocked;
            // Boxes stacked in a column stand in their points' order, and no
            // two connectors cross.
            if (lead.on) {
                for (std::size_t k : near.stack) {
                    const std::size_t j = taken_box[k - obstacles.size()];
                    if (j < leaders.size() && leaders[j].on && !in_order(m, lead, taken[k], leaders[j]))
                        return kBlocked;
                }
                Segment mine;
                if (shown_connector(m, lead.x, lead.y, mine))
                    for (const Segment& s : shown)
                        if (pieces_cross(mine, s)) return kBlocked;
            }
            if (lv <= 2)
                for (std::size_t k : near.lines)
                    if (segment_meets(lines[k], m, gap)) return kGivenUp;
            if (lv <= 1) {
                // Level 1: a connector may pass under a box drawn after it.
                for (std::size_t k : near.wires)
                    if ((lv == 0 || wire_box[k] > i) && segment_meets(wires[k], m, gap)) return kGivenUp;
                if (lead.on) {
                    const Segment own{(m.x0 + m.x1) / 2, (m.y0 + m.y1) / 2, lead.x, lead.y};
                    for (std::size_t k : near.own)
                        if ((lv == 0 || i > taken_box[k - obstacles.size()]) && segment_meets(own, taken[k], gap))
                            return kGivenUp;
                }
            }
            return kClear;
        };
        // Vertical places in the column moved by mx: against each bound, and
        // just above or below everything in that column, the nearest first.
        auto column = [&](double mx, int lv, std::vector<double>& cands) {
            const Rect c = moved(mx, 0.0);
            cands.assign({lo - b.y0, hi - b.y1});
            for (std::size_t k : near.rects) {
                const Rect& t = taken[k];
                cands.push_back(t.y1 + gap + 1e-6 - b.y0);
                cands.push_back(t.y0 - gap - 1e-6 - h - b.y0);
            }
            auto span = [&](const Segment& s) {
                double ylo = 0, yhi = 0;
                if (!span_over(s, c.x0 - gap, c.x1 + gap, ylo, yhi)) return;
                cands.push_back(yhi + gap + 1e-6 - b.y0);
                cands.push_back(ylo - gap - 1e-6 - h - b.y0);
            };
            if (lv <= 2)
                for (std::size_t k : near.lines) span(lines[k]);
            if (lv <= 1)
                for (std::size_t k : near.wires) span(wires[k]);
            std::sort(cands.begin(), cands.end(), [](double a, double d) { return std::fabs(a) < std::fabs(d); });
        };
        // A value met before it among those of the same size (sorted by
        // size): tried already, with the same outcome.
        auto repeated = [](const std::vector<double>& v, std::size_t k) {
            for (std::size_t j = k; j-- > 0 && std::fabs(v[j]) == std::fabs(v[k]);)
                if (v[j] == v[k]) return true;
            return false;
        };
        // Sideways: next to each thing, or against a side of the room or of
        // the centre's bounds.
        auto beside = [&](int lv, std::vector<double>& xs) {
            xs.assign({room.x0 + gap - b.x0, room.x1 - gap - b.x1});
            if (std::isfinite(lead.x_lo)) xs.push_back(lead.x_lo + gap + 1e-6 - b.x0);
            if (std::isfinite(lead.x_hi)) xs.push_back(lead.x_hi - gap - 1e-6 - b.x1);
            for (const Rect& t : taken) {
                xs.push_back(t.x1 + gap + 1e-6 - b.x0);
                xs.push_back(t.x0 - gap - 1e-6 - b.x1);
            }
            auto by = [&](const Segment& s) {
                xs.push_back(std::max(s.x0, s.x1) + gap + 1e-6 - b.x0);
                xs.push_back(std::min(s.x0, s.x1) - gap - 1e-6 - b.x1);
            };
            if (lv <= 2)
                for (const Segment& s : lines) by(s);
            if (lv <= 1)
                for (const Segment& w : wires) by(w);
            std::sort(xs.begin(), xs.end(), [](double a, double d) { return std::fabs(a) < std::fabs(d); });
        };
        // The levels that differ from the one before them.
        std::vector<int> levels;
        if (lead.on || !wires.empty()) levels.insert(levels.end(), {0, 1});
        if (!lines.empty()) levels.push_back(2);
        levels.push_back(3);
        bool found = false;
        double best_x = 0.0, best_y = 0.0;
        int used = 4;
        // Columns where every place was blocked for good: the next level's
        // places there are among these, and blocked as well.
        std::vector<double> blocked;
        for (int lv : levels) {
            if (column_open(0.0)) {
                gather(0.0, lv);
                found = clear_at(0.0, 0.0, lv) == kClear;
                if (!found) {
                    column(0.0, lv, cands);
                    for (std::size_t k = 0; k < cands.size(); ++k) {
                        if (repeated(cands, k)) continue;
                        if (clear_at(0.0, cands[k], lv) == kClear) {
                            best_y = cands[k];
                            found = true;
                            break;
                        }
                    }
                }
            }
            if (!found && sideways) {
                beside(lv, xs);
                std::sort(blocked.begin(), blocked.end());
                const std::size_t blocked_before = blocked.size();
                double best = 0.0;
                for (std::size_t q = 0; q < xs.size(); ++q) {
                    const double mx = xs[q];
                    if (mx == 0.0) continue;
                    if (found && std::fabs(mx) >= best) break;
                    if (repeated(xs, q) || !column_open(mx) ||
                        std::binary_search(blocked.begin(), blocked.begin() + static_cast<std::ptrdiff_t>(blocked_before), mx))
                        continue;
                    gather(mx, lv);
                    column(mx, lv, cands);
                    cands.insert(cands.begin(), 0.0);
                    bool all_blocked = true;
                    for (std::size_t k = 0; k < cands.size(); ++k) {
                        const double d = cands[k];
                        if (found && std::hypot(mx, d) >= best) {
                            all_blocked = false;
                            break;
                        }
                        if (repeated(cands, k)) continue;
                        const int got = clear_at(mx, d, lv);
                        if (got == kBlocked) continue;
                        all_blocked = false;
                        if (got != kClear) continue;
                        best = std::hypot(mx, d);
                        best_x = mx;
                        best_y = d;
                        found = true;
                        break;
                    }
                    if (all_blocked) blocked.push_back(mx);
                }
            }
            if (found) {
                used = lv;
                break;
            }
        }
        if (found) {
            dx[i] = best_x;
            dy[i] = best_y;
        }
        // A level of 1 or 2 only counts where something was in fact given up.
        level[i] = used == levels.front() ? 0 : used == 3 && lines.empty() ? 2 : used;
        score += level[i] == 0 ? 0 : 1L << (3 * level[i]);
        const Rect placed = moved(dx[i], dy[i]);
        taken.push_back(placed);
        taken_box.push_back(i);
        if (lead.on) wire_box.push_back(i);
        if (lead.on) wires.push_back(Segment{(placed.x0 + placed.x1) / 2, (placed.y0 + placed.y1) / 2, lead.x, lead.y});
        Segment drawn_part;
        if (lead.on && shown_connector(placed, lead.x, lead.y, drawn_part)) shown.push_back(drawn_part);
    }
    return score;
}

}  // namespace

void place_boxes(const std::vector<Rect>& boxes, const std::vector<Rect>& obstacles,
                 const std::vector<Segment>& lines, const std::vector<Leader>& leaders, const Rect& room,
                 double gap, bool sideways, std::vector<double>& dx, std::vector<double>& dy) {
    const Placing placing{boxes, obstacles, lines, leaders, room, gap, sideways};
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<int> level;
    long best = placing.run(order, dx, dy, level);
    if (!sideways) return;
    // A box that had to give something up is placed earlier, while there is
    // more room, as long as that helps: first those boxes (in their order)
    // before the others, again and again; then each of them alone first; then
    // all in reverse order. The best placing wins, the earliest among equals.
    std::vector<std::vector<std::size_t>> tried{order};
    std::vector<double> tx, ty;
    std::vector<int> tl;
    auto attempt = [&](const std::vector<std::size_t>& next) {
        if (std::find(tried.begin(), tried.end(), next) != tried.end()) return false;
        tried.push_back(next);
        const long score = placing.run(next, tx, ty, tl);
        if (score < best) {
            best = score;
            dx = tx;
            dy = ty;
        }
        return true;
    };
    const std::vector<std::size_t> natural = order;
    const std::vector<int> first_levels = level;
    for (int round = 0; round < 8 && best > 0; ++round) {
        std::vector<std::size_t> next;
        for (std::size_t i : order)
            if (level[i] > 0) next.push_back(i);
        for (std::size_t i : order)
            if (level[i] == 0) next.push_back(i);
        if (!attempt(next)) break;
        order = next;
        level = tl;
    }
    for (std::size_t k = 0; k < natural.size() && best > 0; ++k) {
        if (first_levels[k] == 0) continue;
        std::vector<std::size_t> next{k};
        for (std::size_t i : natural)
            if (i != k) next.push_back(i);
        attempt(next);
    }
    if (best > 0) attempt(std::vector<std::size_t>(natural.rbegin(), natural.rend()));
}

bool boxes_beside_points(const std::vector<Rect>& boxes, const std::vector<Leader>& leaders, double gap) {
    for (std::size_t i = 0; i < boxes.size() && i < leaders.size(); ++i) {
        const Leader& l = leaders[i];
        if (boxes[i].x0 < l.x_lo + gap - 0.5 || boxes[i].x1 > l.x_hi - gap + 0.5) return false;
        if (!l.on) continue;
        for (std::size_t j = i + 1; j < boxes.size() && j < leaders.size(); ++j)
            if (leaders[j].on && (!in_order(boxes[i], l, boxes[j], leaders[j]) ||
                                  connectors_cross(boxes[i], l, boxes[j], leaders[j])))
                return false;
    }
    return true;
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

namespace {

// Columns a character takes as a chart draws it: two for the wide characters of
// East Asian scripts (CJK ideographs, kana, hangul, full-width forms), one for
// any other (a "∞" or an accented letter is as wide as a Latin one).
double char_columns(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2.0 : 1.0;
}

double label_columns(const std::u32string& text) {
    double w = 0;
    for (char32_t c : text) w += char_columns(c);
    return w;
}

}  // namespace

namespace {

bool is_wide(char32_t c) { return char_columns(c) > 1.0; }

bool is_letter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c < 0x800 && c != 0xD7 && c != 0xF7);
}

// Punctuation that opens what follows it, or closes (or joins on to) what
// comes before it: a line does not end after the one nor begin with the other.
bool opens(char32_t c) { return c == U'(' || c == U'[' || c == U'{' || c == U'\uFF08' || c == U'\u3010' || c == U'\u300A'; }
bool closes(char32_t c) {
    return c == U')' || c == U']' || c == U'}' || c == U',' || c == U'.' || c == U'_' || c == U'/' || c == U'\uFF09' || c == U'\u3011' ||
           c == U'\u300B' || c == U'\uFF0C' || c == U'\u3002' || c == U'\u3001' || c == U'\uFF1A' || c == U'\uFF1B';
}

// True when a line may break between w[i - 1] and w[i] of a word without
// spaces: after "/" or "_", after a "-" joining two words of letters
// ("Direct-to-consumer", not "2024-12" nor "1e-05"), and beside a wide East
// Asian character (between the characters of a Chinese name). A number, a
// date or a word of letters is never broken, and a name stays on the line of
// its value ("KS=0.476" is one piece: "KS=" over "0.476" reads as a label
// without a value).
bool breaks_before(const std::u32string& w, std::size_t i) {
    if (i == 0 || i >= w.size()) return false;
    const char32_t a = w[i - 1], b = w[i];
    if (opens(a) || closes(b) || a == U'=' || b == U'=') return false;
    if (a == U'/' || a == U'_') return true;
    if (a == U'-') return i >= 2 && is_letter(w[i - 2]) && is_letter(b);
    return is_wide(a) || is_wide(b);
}

// A word without spaces cut where it may break.
std::vector<std::u32string> word_tokens(const std::u32string& w) {
    std::vector<std::u32string> out;
    std::u32string cur;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (breaks_before(w, i) && !cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
        cur.push_back(w[i]);
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

std::vector<std::u32string> wrap_words(const std::u32string& text, std::size_t width) {
    std::vector<std::u32string> out;
    const auto room = static_cast<double>(width);
    auto wrap_line = [&](const std::u32string& line) {
        // Words: runs without spaces.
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
        }
        flush();
        // A word wider than a line is laid out by its pieces (a path after each
        // "/", a code after each "_", a Chinese name between its characters);
        // a piece wider than a line stays whole on a line of its own.
        std::vector<std::pair<std::u32string, bool>> pieces;
        for (const auto& [w, sp] : words) {
            if (label_columns(w) <= room) {
                pieces.emplace_back(w, sp);
                continue;
            }
            bool first = true;
            for (const std::u32string& t : word_tokens(w)) {
                pieces.emplace_back(t, first && sp);
                first = false;
            }
        }
        std::u32string ln;
        for (const auto& [w, sp] : pieces) {
            const double add = label_columns(w) + (ln.empty() ? 0 : (sp ? 1 : 0));
            if (!ln.empty() && label_columns(ln) + add > room) {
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

std::vector<std::u32string> cut_lines(std::vector<std::u32string> lines, std::size_t max_lines, std::size_t width) {
    if (max_lines == 0 || lines.size() <= max_lines) return lines;
    lines.resize(max_lines);
    std::u32string& last = lines.back();
    // Whole pieces leave the line's end until the ellipsis fits after it.
    while (!last.empty() && label_columns(last) + 1.0 > static_cast<double>(width)) {
        std::size_t cut = last.size() - 1;
        while (cut > 0 && last[cut - 1] != U' ' && !breaks_before(last, cut)) --cut;
        last.resize(cut);
        while (!last.empty() && last.back() == U' ') last.pop_back();
    }
    last.push_back(U'\u2026');
    return lines;
}

double text_columns(const std::u32string& text) {
    double w = 0;
    for (char32_t c : text) w += c >= 0x800 ? 2.0 : 1.0;
    return w;
}

}  // namespace velmora::kernels
