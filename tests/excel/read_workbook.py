"""Prints what a workbook holds as one JSON object, read by openpyxl: the
sheet names, title and subject, every cell that has a value or a style of
its own (value, bold, rotation, vertical alignment, border edges), the merged
ranges, the pictures with their anchor cells, and the column widths set."""
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter
from openpyxl.worksheet import _reader

# Each cell's own style as stored: the merged ranges are only recorded, not
# turned into openpyxl's merged cells (which drop the styles of all cells but
# the first and copy that one's borders to the range's edges).
merged_ranges = []


def record_merged_cells(self):
    if self.parser.merged_cells:
        merged_ranges.extend(str(cr.ref) for cr in self.parser.merged_cells.mergeCell)


_reader.WorksheetReader.bind_merged_cells = record_merged_cells

book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
cells = {}
for row in sheet.iter_rows():
    for c in row:
        edges = "".join(e[0].upper() for e in ("top", "right", "bottom", "left")
                        if getattr(c.border, e).style)
        if c.value is None and not c.font.b and not edges:
            continue
        cells[c.coordinate] = {
            "v": c.value,
            "b": bool(c.font.b),
            "r": c.alignment.textRotation or 0,
            "vc": c.alignment.vertical == "center",
            "e": edges,
        }
pictures = []
for image in sheet._images:
    anchor = image.anchor._from
    pictures.append(get_column_letter(anchor.col + 1) + str(anchor.row + 1))
widths = {k: d.width for k, d in sheet.column_dimensions.items() if d.customWidth}
print(json.dumps({
    "sheets": book.sheetnames,
    "title": book.properties.title,
    "subject": book.properties.subject,
    "cells": cells,
    "merged": sorted(merged_ranges),
    "pictures": sorted(pictures),
    "widths": widths,
}))
