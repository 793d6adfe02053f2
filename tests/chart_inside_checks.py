"""What a plain savefig of a figure would cut: the texts, legends and tables that reach past its edges."""
from chart_room_checks import drawn_pieces


def texts_outside(fig, tol=1.0):
    """The texts (legends and tables whole) of a drawn figure that reach more than `tol` pixels past its edges."""
    edge = fig.bbox
    return [what for what, box in drawn_pieces(fig)
            if box.x0 < edge.x0 - tol or box.y0 < edge.y0 - tol or box.x1 > edge.x1 + tol or box.y1 > edge.y1 + tol]
