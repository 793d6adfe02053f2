"""What a drawn figure lets cover what: every text, legend and table measured as the renderer lays it out,
and the pairs of them that share 5% or more of the smaller one's area."""
from contextlib import contextmanager

import matplotlib._tight_bbox
import matplotlib.legend
import matplotlib.table
import matplotlib.text
import numpy as np
import pytest

from chart_checks import drawn, drawn_points
from woe_chart_checks import box_of, connector_segments


@contextmanager
def _recording():
    """Records every text, legend and table drawn meanwhile, in drawing order."""
    seen = []
    originals = {cls: cls.draw for cls in (matplotlib.text.Text, matplotlib.legend.Legend, matplotlib.table.Table)}

    def recorder(cls):
        def draw(self, renderer, *args, **kwargs):
            seen.append(self)
            return originals[cls](self, renderer, *args, **kwargs)
        return draw

    for cls in originals:
        cls.draw = recorder(cls)
    try:
        yield seen
    finally:
        for cls, f in originals.items():
            cls.draw = f


def drawn_pieces(fig):
    """(what, extent) of everything a figure draws that a reader reads: each legend and each table whole, and
    every other non-empty text (a boxed text by its box)."""
    return measure(fig)[1]


class _Measured(tuple):
    """(renderer, pieces) of one drawing, and the extent each legend and table got in it (`held`, by the
    artist's id): a table lays its cells out again each time it is asked its extent, so the checks of one
    drawing ask it once."""

    def __new__(cls, renderer, pieces, held):
        out = super().__new__(cls, (renderer, pieces))
        out.held = held
        return out


def measure(fig):
    """The figure drawn once: (its renderer, the pieces a reader reads, as `drawn_pieces` gives them), for the
    checks below that take `measured=` to read that drawing instead of drawing the figure again."""
    with _recording() as seen:
        renderer = drawn(fig)
    held = {}
    return _Measured(renderer, _pieces(seen, renderer, held), held)


def _held_extent(artist, renderer, measured=None):
    """The extent of a legend or table in the drawing `measured` gives (else asked of the renderer)."""
    held = getattr(measured, "held", None)
    if held is None:
        return artist.get_window_extent(renderer)
    if id(artist) not in held:
        held[id(artist)] = (artist, artist.get_window_extent(renderer))
    return held[id(artist)][1]


def _pieces(seen, renderer, held=None):
    inside = set()
    for a in seen:
        if isinstance(a, matplotlib.legend.Legend):
            inside.update(id(t) for t in a.findobj(matplotlib.text.Text))
        elif isinstance(a, matplotlib.table.Table):
            inside.update(id(c.get_text()) for c in a.get_celld().values())
    out = []
    for a in seen:
        if isinstance(a, (matplotlib.legend.Legend, matplotlib.table.Table)):
            box = a.get_window_extent(renderer)
            if held is not None:
                held[id(a)] = (a, box)     # the artist kept beside its extent, so its id stays its own
            out.append((type(a).__name__, box))
        elif id(a) not in inside and a.get_visible() and a.get_text().strip():
            out.append((a.get_text(), box_of(a, renderer)))
    return out


def shared(a, b):
    """The area two extents share, as a fraction of the smaller one's area."""
    w = min(a.x1, b.x1) - max(a.x0, b.x0)
    h = min(a.y1, b.y1) - max(a.y0, b.y0)
    if w <= 0 or h <= 0:
        return 0.0
    smaller = min(a.width * a.height, b.width * b.height)
    return w * h / smaller if smaller > 0 else 0.0


def covered(fig, by=0.05, measured=None):
    """The pairs of a figure's texts, legends and tables that share `by` or more of the smaller one, and each
    legend or table over the frame of an axes other than its own (or its twins'): what covers what.
    `measured`: the figure's renderer and pieces from a draw just made (`measure`), else it is drawn."""
    measured = measured or measure(fig)
    renderer, pieces = measured
    out = [(a[0], b[0], round(s, 3)) for i, a in enumerate(pieces) for b in pieces[i + 1:]
           if (s := shared(a[1], b[1])) >= by]
    for owner in fig.axes:
        held = [(type(a).__name__, _held_extent(a, renderer, measured))
                for a in ([owner.get_legend()] if owner.get_legend() else []) + list(owner.tables)]
        for ax in fig.axes:
            if np.allclose(ax.bbox.bounds, owner.bbox.bounds) or not ax.axison:
                continue
            out += [(what, "axes frame", round(s, 3)) for what, box in held if (s := shared(box, ax.bbox)) >= by]
    return out


def outside_figure(fig, tol=1.0, measured=None):
    """The texts, legends and tables of a figure that reach past its edges by more than `tol` pixels (what a
    plain `savefig` cuts off). `measured` as for `covered`."""
    _, pieces = measured or measure(fig)
    w, h = fig.bbox.width, fig.bbox.height
    out = []
    for what, box in pieces:
        if box.x0 < -tol or box.y0 < -tol or box.x1 > w + tol or box.y1 > h + tol:
            out.append((what, tuple(round(v) for v in box.extents), (round(w), round(h))))
    return out


def _boxes_over_data(fig, renderer, measured=None):
    """(what, extent) of each legend, table and boxed text (an annotation with a frame) a figure draws.
    `measured`: the drawing `measure` made, whose legends' and tables' extents are read again."""
    out = []
    for ax in fig.axes:
        legend = ax.get_legend()
        if legend is not None and legend.get_visible():
            out.append(("Legend", _held_extent(legend, renderer, measured)))
        out += [("Table", _held_extent(t, renderer, measured)) for t in ax.tables if t.get_visible()]
        out += [(t.get_text(), t.get_bbox_patch().get_window_extent(renderer), _own_point(t)) for t in ax.texts
                if t.get_visible() and t.get_text().strip() and t.get_bbox_patch() is not None]
    return [item if len(item) == 3 else (*item, None) for item in out]


def _own_point(text):
    """The point a boxed text labels, in pixels: the annotated point of an annotation, else the text's own
    anchor (a label written at its data point)."""
    import matplotlib.text
    if isinstance(text, matplotlib.text.Annotation):
        return np.asarray(text._get_xy_display(), dtype=float)
    return np.asarray(text.get_transform().transform(text.get_position()), dtype=float)


def data_points(ax, renderer):
    """Display coordinates of the data an axes draws inside its frame: the vertices of its lines whose y is
    in data units, the ends and middle of each bar's upper edge, and each marker of a scatter."""
    pts = [drawn_points(ax, renderer, bar_tops=True)]
    for coll in ax.collections:
        offsets = np.asarray(coll.get_offsets(), dtype=float)
        if coll.get_visible() and len(offsets) > 1:
            pts.append(coll.get_offset_transform().transform(offsets))
    pts = np.concatenate(pts)
    pts = pts[np.isfinite(pts).all(axis=1)]
    frame = ax.bbox
    inside = (pts[:, 0] >= frame.x0 - 1) & (pts[:, 0] <= frame.x1 + 1) & (pts[:, 1] >= frame.y0 - 1) & (
        pts[:, 1] <= frame.y1 + 1)
    return pts[inside]


def covered_data(fig, pad=1.0, renderer=None, measured=None):
    """(box, axes' y label, how many) for each legend, table or annotation box that has data points of any
    axes of the figure under it (more than `pad` pixels inside its edges); the point a box labels does not
    count. `measured` as for `covered` (its renderer is the one measured with)."""
    renderer = measured[0] if measured else drawn(fig) if renderer is None else renderer
    out = []
    points = {}                         # each axes' data points, read once for all the boxes
    for what, box, own in _boxes_over_data(fig, renderer, measured):
        for ax in fig.axes:
            if not ax.axison:
                continue
            if id(ax) not in points:
                points[id(ax)] = data_points(ax, renderer)
            pts = points[id(ax)]
            if own is not None:
                pts = pts[np.hypot(*(pts - own).T) > 1.5]
            under = ((pts[:, 0] > box.x0 + pad) & (pts[:, 0] < box.x1 - pad) & (pts[:, 1] > box.y0 + pad)
                     & (pts[:, 1] < box.y1 - pad))
            if under.any():
                out.append((what, ax.get_ylabel(), int(under.sum())))
    return out


def _data_bottom(ax, renderer):
    """The lowest y in data units of what an axes draws (lines, bars with their base), or None."""
    ys = []
    for line in ax.lines:
        xy = np.asarray(line.get_xydata(), dtype=float)
        if line.get_visible() and len(xy) and np.allclose(line.get_transform().transform(xy)[:, 1],
                                                          ax.transData.transform(xy)[:, 1], equal_nan=True):
            ys.append(xy[:, 1])
    for patch in ax.patches:
        b = patch.get_window_extent(renderer)
        if patch.get_visible() and b.width > 0:
            ys.append(ax.transData.inverted().transform([[b.x0, b.y0], [b.x0, b.y1]])[:, 1])
    ys = np.concatenate(ys) if ys else np.empty(0)
    ys = ys[np.isfinite(ys)]
    return float(ys.min()) if len(ys) else None


def stretched_axes(fig, margin=0.055, renderer=None):
    """(y label, limits, data's lowest value) of each linear axes whose data never go below 0 (a share, a rate,
    a proportion, a count) but whose range reaches below 0 by more than a plotting margin of `margin` of
    its span: room made for something else by stretching the axis. Panels that show one measure on a common
    range (the same y label and limits, as small multiples do) count the data of them all."""
    renderer = drawn(fig) if renderer is None else renderer
    out = []
    lowest = {}                         # each axes' lowest value, read once for all the panels sharing it
    for ax in fig.axes:
        if not ax.axison or ax.get_yscale() != "linear":
            continue
        lo, hi = sorted(ax.get_ylim())
        common = [o for o in fig.axes if o.axison and o.get_yscale() == "linear" and o.get_ylabel() == ax.get_ylabel()
                  and np.allclose(sorted(o.get_ylim()), (lo, hi))]
        for o in common:
            if id(o) not in lowest:
                lowest[id(o)] = _data_bottom(o, renderer)
        bottoms = [b for o in common if (b := lowest[id(o)]) is not None]
        bottom = min(bottoms) if bottoms else None
        if bottom is not None and bottom >= 0 and lo < -margin * (hi - lo):
            out.append((ax.get_ylabel(), (round(lo, 3), round(hi, 3)), bottom))
    return out


def crowded_titles(fig, tol=1.0, renderer=None):
    """The titles of axes set beside one another (small multiples, a row of panels) that reach past their own
    panel's sides into a neighbour's width, or that meet another axes' title (other texts they meet are
    counted by `covered`)."""
    renderer = drawn(fig) if renderer is None else renderer
    axes = [ax for ax in fig.axes if ax.axison]
    out = []
    for ax in axes:
        title = ax.title
        if not title.get_visible() or not title.get_text().strip():
            continue
        box = title.get_window_extent(renderer)
        for other in axes:
            if np.allclose(other.bbox.bounds, ax.bbox.bounds):
                continue
            beside = other.bbox.y0 < ax.bbox.y1 and ax.bbox.y0 < other.bbox.y1
            wide = beside and min(box.x1, other.bbox.x1) - max(box.x0, other.bbox.x0) > tol
            meets = other.title.get_text().strip() and box.overlaps(other.title.get_window_extent(renderer))
            if wide or meets:
                out.append((title.get_text(), other.get_title() or other.get_ylabel()))
    return out


def astray_boxes(fig, renderer=None, tol=0.5):
    """The boxes of annotations that point at their own data point and fail to read as that point's: a box
    that reaches across a dotted separator line from its point (a special bin's box among the ordinary bins,
    or one standing on the line), and two boxes stacked in one column, one of them nearer the other's point
    than its own, in the reverse vertical order of their points (the box beside a point gives another
    point's figures)."""
    renderer = drawn(fig) if renderer is None else renderer
    out = []
    for ax in fig.axes:
        boxes = [t for t in ax.texts if isinstance(t, matplotlib.text.Annotation) and t.get_visible()
                 and t.get_bbox_patch() is not None and t.arrow_patch is not None]
        if not boxes:
            continue
        seps = [ax.transData.transform((line.get_xdata()[0], 0))[0] for line in ax.lines
                if line.get_linestyle() == ":" and len(set(line.get_xdata())) == 1]
        ext = [box_of(t, renderer) for t in boxes]
        own = [_own_point(t) for t in boxes]
        for t, e, p in zip(boxes, ext, own):
            out += [(t.get_text(), "across the separator") for s in seps
                    if not (e.x1 <= s + tol if p[0] < s else e.x0 >= s - tol)]
        for i in range(len(boxes)):
            for j in range(i + 1, len(boxes)):
                a, b = ext[i], ext[j]
                if not (a.x0 < b.x1 and b.x0 < a.x1) or abs(own[i][1] - own[j][1]) < 0.5:
                    continue
                ca, cb = (a.x0 + a.x1) / 2, (b.x0 + b.x1) / 2
                if abs(ca - own[i][0]) < abs(ca - own[j][0]) and abs(cb - own[j][0]) < abs(cb - own[i][0]):
                    continue            # each box over its own point
                if (own[i][1] > own[j][1]) != ((a.y0 + a.y1) > (b.y0 + b.y1)):
                    out.append((boxes[i].get_text(), boxes[j].get_text(), "stacked out of order"))
    return out


def _pieces_cross(p, q):
    """True when the straight pieces p and q cross: each has its ends on either side of the other's line."""
    def side(s, pt):
        (x0, y0), (x1, y1) = s
        v = (x1 - x0) * (pt[1] - y0) - (y1 - y0) * (pt[0] - x0)
        return 1 if v > 1e-9 else -1 if v < -1e-9 else 0
    return side(q, p[0]) * side(q, p[1]) < 0 and side(p, q[0]) * side(p, q[1]) < 0


def crossed_connectors(fig, renderer=None):
    """(text, text) for two boxes of one axes whose connectors, as drawn, cross: a reader following one line
    comes to the other box's point."""
    renderer = drawn(fig) if renderer is None else renderer
    out = []
    for ax in fig.axes:
        boxes = [t for t in ax.texts if isinstance(t, matplotlib.text.Annotation) and t.get_visible()
                 and t.arrow_patch is not None and t.arrow_patch.get_visible()]
        pieces = [connector_segments(t) for t in boxes]
        out += [(boxes[i].get_text(), boxes[j].get_text()) for i in range(len(boxes))
                for j in range(i + 1, len(boxes)) if any(_pieces_cross(p, q) for p in pieces[i] for q in pieces[j])]
    return out


def shown_texts(fig):
    """Every visible text of a figure, the cells of its tables included."""
    out = [t.get_text() for t in fig.findobj(matplotlib.text.Text) if t.get_visible()]
    for table in fig.findobj(matplotlib.table.Table):
        out += [c.get_text().get_text() for c in table.get_celld().values() if c.get_visible()]
    return out


def broken_numbers(fig):
    """The texts of a figure that break a line inside a number or a date ("KS=0." over "543", "2024-" over
    "12", "1.9e-0" over "5"): a line that ends in a digit, or in "." or "-" or "e" after one, followed by a
    line that begins with a digit."""
    import re
    texts = set(shown_texts(fig))
    ends, starts = re.compile(r"\d[.\-eE]?$"), re.compile(r"^\d")
    return sorted(t for t in texts if any(ends.search(a) and starts.search(b)
                                          for a, b in zip(t.split("\n"), t.split("\n")[1:])))


def names_apart(fig):
    """The texts of a figure that set a name and its value on different lines ("KS=" over "0.476"): a word
    of a line that ends with "=" (its value left to the next line) or begins with it."""
    return sorted(t for t in set(shown_texts(fig))
                  if any(w != "=" and (w[0] == "=" or w[-1] == "=") for line in t.split("\n") for w in line.split()))


def room_faults(fig, measured=None):
    """Everything the layout rule keeps out of a figure, by kind; empty lists when the figure is readable.
    The figure is drawn once and every check measures that drawing: the checks only read extents, and a
    drawing of a finished figure lays it out as the one before it. `measured` as for `covered`."""
    measured = measured or measure(fig)
    renderer = measured[0]
    return {"covered": covered(fig, measured=measured), "data under a box": covered_data(fig, measured=measured),
            "outside": outside_figure(fig, measured=measured), "stretched": stretched_axes(fig, renderer=renderer),
            "titles": crowded_titles(fig, renderer=renderer),
            "over a panel": labels_over_panels(fig, renderer=renderer),
            "astray boxes": astray_boxes(fig, renderer), "crossed connectors": crossed_connectors(fig, renderer),
            "broken numbers": broken_numbers(fig),
            "names apart": names_apart(fig)}


def no_room_faults(fig):
    return {kind: [] for kind in ("covered", "data under a box", "outside", "stretched", "titles", "over a panel",
                                  "astray boxes", "crossed connectors", "broken numbers", "names apart")}


def labels_over_panels(fig, tol=1.0, renderer=None):
    """(text, the other axes' y label) for each tick label, axis label or title of an axes that reaches more
    than `tol` pixels into the frame of another axes set elsewhere (a y label over the neighbour's data, a
    row's titles over the plot above)."""
    renderer = drawn(fig) if renderer is None else renderer
    axes = [ax for ax in fig.axes if ax.axison and ax.get_visible()]
    out = []
    for ax in axes:
        texts = [ax.title, ax.xaxis.label, ax.yaxis.label] + ax.get_xticklabels() + ax.get_yticklabels()
        for t in texts:
            if not t.get_visible() or not t.get_text().strip():
                continue
            box = t.get_window_extent(renderer)
            for other in axes:
                f = other.bbox
                if np.allclose(f.bounds, ax.bbox.bounds):
                    continue
                if min(box.x1, f.x1) - max(box.x0, f.x0) > tol and min(box.y1, f.y1) - max(box.y0, f.y0) > tol:
                    out.append((t.get_text(), other.get_ylabel()))
    return out


def blank_bands(fig, most_in=1.0, renderer=None):
    """The heights (pixels) of the bands across a figure, between its highest and lowest drawn piece, where
    nothing is drawn (no axes with its labels, legend or figure text) and that are taller than `most_in`
    inches: room made and left empty, as a layout that stretches or moves its panels away from their title
    leaves it. `renderer`: the renderer of a drawing just made, else the figure is drawn."""
    renderer = drawn(fig) if renderer is None else renderer
    spans = []
    for ax in fig.axes:
        if not ax.get_visible():
            continue
        boxes = [ax.get_tightbbox(renderer)] if ax.axison else [ax.bbox]
        boxes += [t.get_window_extent(renderer) for t in (ax.xaxis.label, ax.yaxis.label)
                  if ax.axison and t.get_visible() and t.get_text().strip()]
        if ax.get_legend() is not None and ax.get_legend().get_visible():
            boxes.append(ax.get_legend().get_window_extent(renderer))
        spans += [(b.y0, b.y1) for b in boxes if b is not None]
    texts = list(fig.texts) + ([fig._suptitle] if getattr(fig, "_suptitle", None) is not None else [])
    spans += [(b.y0, b.y1) for b in (t.get_window_extent(renderer) for t in texts
                                     if t.get_visible() and t.get_text().strip())]
    spans += [(b.y0, b.y1) for b in (lg.get_window_extent(renderer) for lg in fig.legends)]
    out, reach = [], None
    for lo, hi in sorted(spans, reverse=True, key=lambda s: s[1]):
        if reach is not None and hi < reach - most_in * fig.dpi:
            out.append(round(reach - hi))
        reach = lo if reach is None else min(reach, lo)
    return out


@pytest.fixture
def saved_crops(monkeypatch):
    """Records the box (inches) each figure saved tight to what it draws is cropped to, in saving order."""
    seen = []
    adjust = matplotlib._tight_bbox.adjust_bbox

    def record(fig, bbox_inches, *args, **kwargs):
        seen.append(bbox_inches.frozen())
        return adjust(fig, bbox_inches, *args, **kwargs)

    monkeypatch.setattr(matplotlib._tight_bbox, "adjust_bbox", record)
    return seen


def cut_by_crop(fig, crop, tol=1.0, measured=None):
    """The texts, legends and tables of a figure that reach more than `tol` pixels past `crop` (inches), the
    box its file was cropped to when saved tight to what it draws: what the saved picture cuts off.
    `measured` as for `covered`."""
    x0, y0, x1, y1 = (v * fig.dpi for v in crop.extents)
    pieces = measured[1] if measured else drawn_pieces(fig)
    return [(what, tuple(round(v) for v in box.extents)) for what, box in pieces
            if box.x0 < x0 - tol or box.y0 < y0 - tol or box.x1 > x1 + tol or box.y1 > y1 + tol]
