"""What a drawn figure lets cover what: every text, legend and table measured as the renderer lays it out,
and the pairs of them that share 5% or more of the smaller one's area."""
from contextlib import contextmanager

import matplotlib.legend
import matplotlib.table
import matplotlib.text
import numpy as np

from chart_checks import drawn
from woe_chart_checks import box_of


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
    with _recording() as seen:
        renderer = drawn(fig)
    inside = set()
    for a in seen:
        if isinstance(a, matplotlib.legend.Legend):
            inside.update(id(t) for t in a.findobj(matplotlib.text.Text))
        elif isinstance(a, matplotlib.table.Table):
            inside.update(id(c.get_text()) for c in a.get_celld().values())
    out = []
    for a in seen:
        if isinstance(a, (matplotlib.legend.Legend, matplotlib.table.Table)):
            out.append((type(a).__name__, a.get_window_extent(renderer)))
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


def covered(fig, by=0.05):
    """The pairs of a figure's texts, legends and tables that share `by` or more of the smaller one, and each
    legend or table over the frame of an axes other than its own (or its twins'): what covers what."""
    pieces = drawn_pieces(fig)
    out = [(a[0], b[0], round(s, 3)) for i, a in enumerate(pieces) for b in pieces[i + 1:]
           if (s := shared(a[1], b[1])) >= by]
    renderer = fig.canvas.get_renderer()
    for owner in fig.axes:
        held = [(type(a).__name__, a.get_window_extent(renderer))
                for a in ([owner.get_legend()] if owner.get_legend() else []) + list(owner.tables)]
        for ax in fig.axes:
            if np.allclose(ax.bbox.bounds, owner.bbox.bounds) or not ax.axison:
                continue
            out += [(what, "axes frame", round(s, 3)) for what, box in held if (s := shared(box, ax.bbox)) >= by]
    return out
