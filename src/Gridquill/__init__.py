"""Gridquill: the Excel workbook writer (titled frames, merged text rows, cell
formats, colour scales and pictures placed at a moving write cursor)."""
