"""Reads an .xlsx back from its XML parts (no spreadsheet library needed):
sheets in order, cell values, cell number formats and fills, merged ranges,
conditional colour scales and the pictures of each sheet."""
import re
import zipfile
import xml.etree.ElementTree as ET

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}Relationship"


def cell_ref(row, col):
    """'A1' of a 0-based (row, col)."""
    name = ""
    col += 1
    while col:
        col, rem = divmod(col - 1, 26)
        name = chr(65 + rem) + name
    return f"{name}{row + 1}"


def _rc(ref):
    m = re.fullmatch(r"([A-Z]+)(\d+)", ref)
    col = 0
    for ch in m.group(1):
        col = col * 26 + ord(ch) - 64
    return int(m.group(2)) - 1, col - 1


class Sheet:
    def __init__(self, name):
        self.name = name
        self.values = {}      # (row, col) -> str | float | bool
        self.styles = {}      # (row, col) -> style index
        self.merges = []      # "A1:K1"
        self.scales = []      # (sqref, [colours])
        self.images = []      # media part names, in anchor order
        self.anchors = []     # (row, col) of each picture's top-left cell
        self.extents = []     # (width, height) of each picture as shown, in screen pixels
        self.ends = []        # (row, col) of the last cell each picture reaches into
        self.columns = []     # (first col, last col, width in pixels) of each column width set

    def col_px(self, col, default=64):
        """Pixel width of a column: the last width set over it, else `default`."""
        px = default
        for first, last, width in self.columns:
            if first <= col <= last:
                px = width
        return px


class Workbook:
    def __init__(self, path):
        z = zipfile.ZipFile(path)
        self.zip = z
        strings = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", NS):
                strings.append("".join(t.text or "" for t in si.iter(f"{{{NS['m']}}}t")))
        styles = ET.fromstring(z.read("xl/styles.xml"))
        numfmts = {int(n.get("numFmtId")): n.get("formatCode") for n in styles.iter(f"{{{NS['m']}}}numFmt")}
        fills = []
        for f in styles.find("m:fills", NS):
            fg = f.find(".//m:fgColor", NS)
            fills.append(fg.get("rgb") if fg is not None else None)
        fonts = [f.find("m:b", NS) is not None for f in styles.find("m:fonts", NS)]
        self.xfs = []
        for xf in styles.find("m:cellXfs", NS):
            self.xfs.append({"num_format": numfmts.get(int(xf.get("numFmtId")), "General"),
                             "fill": fills[int(xf.get("fillId"))], "bold": fonts[int(xf.get("fontId"))]})
        wb = ET.fromstring(z.read("xl/workbook.xml"))
        rels = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels")).iter(REL)}
        self.sheets = []
        for s in wb.find("m:sheets", NS):
            sheet = Sheet(s.get("name"))
            part = "xl/" + rels[s.get(f"{{{NS['r']}}}id")]
            root = ET.fromstring(z.read(part))
            for c in root.iter(f"{{{NS['m']}}}c"):
                rc = _rc(c.get("r"))
                sheet.styles[rc] = int(c.get("s", 0))
                v = c.find("m:v", NS)
                if v is None:
                    continue
                t = c.get("t")
                sheet.values[rc] = strings[int(v.text)] if t == "s" else bool(int(v.text)) if t == "b" else float(v.text)
            sheet.merges = [m.get("ref") for m in root.iter(f"{{{NS['m']}}}mergeCell")]
            for col in root.iter(f"{{{NS['m']}}}col"):
                # A width of w characters shows (w - 0.71) * 7 + 5 pixels (w / 12 * 12 below one character).
                w = float(col.get("width"))
                px = round((w - 0.7109375) * 7 + 5) if w > 1.7109375 else round(w * 12)
                sheet.columns.append((int(col.get("min")) - 1, int(col.get("max")) - 1, px))
            for cf in root.iter(f"{{{NS['m']}}}conditionalFormatting"):
                colours = [c.get("rgb") for c in cf.iter(f"{{{NS['m']}}}color")]
                sheet.scales.append((cf.get("sqref"), colours))
            rel_part = part.replace("worksheets/", "worksheets/_rels/") + ".rels"
            if rel_part in z.namelist():
                for r in ET.fromstring(z.read(rel_part)).iter(REL):
                    if r.get("Type").endswith("/drawing"):
                        drawing = "xl/" + r.get("Target").replace("../", "")
                        drels = drawing.replace("drawings/", "drawings/_rels/") + ".rels"
                        targets = {x.get("Id"): "xl/" + x.get("Target").replace("../", "")
                                   for x in ET.fromstring(z.read(drels)).iter(REL)}
                        droot = ET.fromstring(z.read(drawing))
                        xdr = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
                        for anchor in droot:
                            frm = anchor.find(f"{xdr}from")
                            sheet.anchors.append((int(frm.find(f"{xdr}row").text), int(frm.find(f"{xdr}col").text)))
                            to = anchor.find(f"{xdr}to")
                            if to is not None:
                                # A picture that ends exactly on a cell's edge does not reach into that cell.
                                end = [int(to.find(f"{xdr}{k}").text) - (int(to.find(f"{xdr}{k}Off").text) == 0)
                                       for k in ("row", "col")]
                                sheet.ends.append(tuple(end))
                            ext = anchor.find(".//{http://schemas.openxmlformats.org/drawingml/2006/main}ext")
                            sheet.extents.append((int(ext.get("cx")) / 9525, int(ext.get("cy")) / 9525))
                            blip = anchor.find(".//{http://schemas.openxmlformats.org/drawingml/2006/main}blip")
                            sheet.images.append(targets[blip.get(f"{{{NS['r']}}}embed")])
            self.sheets.append(sheet)

    def __getitem__(self, name):
        return next(s for s in self.sheets if s.name == name)

    @property
    def names(self):
        return [s.name for s in self.sheets]

    def style(self, sheet, row, col):
        return self.xfs[self[sheet].styles.get((row, col), 0)]

    def media(self, part):
        return self.zip.read(part)
