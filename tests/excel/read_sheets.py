"""Prints, as one JSON list, what each worksheet of a workbook holds, read by
openpyxl: its name, its heading block (column A and B of rows 1 to 5) and
the Unit IDs of its sessions (row 1 from column C on, the horizontal layout)."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True)
sheets = []
for sheet in book.worksheets:
    rows = list(sheet.iter_rows(min_row=1, max_row=5, values_only=True))
    heading = [[r[0] if len(r) > 0 else None, r[1] if len(r) > 1 else None] for r in rows]
    units = [v for v in (rows[0][2:] if rows else []) if v is not None]
    sheets.append({"name": sheet.title, "heading": heading, "units": units})
print(json.dumps(sheets))
