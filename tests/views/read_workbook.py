"""Prints a workbook as text for the view tests: per sheet its name, then one line per row
with each cell as TYPE:VALUE[number format] (s text, n number, b boolean, d date, - empty).
With --layout, each sheet's name line is followed by its frozen panes, its autofilter range
and its column widths (LETTER=WIDTH, in column order; WIDTH in characters as the writer was
given it: the file stores it with 5 pixels of padding at 7 pixels a character).

    read_workbook.py [--layout] FILE.xlsx
"""
import datetime
import sys

import openpyxl
import openpyxl.utils


def cell_text(cell):
    value = cell.value
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "b:%s" % value
    if isinstance(value, (int, float)):
        text = "n:%r" % value
        if cell.number_format != "General":
            text += "[%s]" % cell.number_format
        return text
    if isinstance(value, datetime.datetime):
        return "d:%s[%s]" % (value.date().isoformat(), cell.number_format)
    return "s:%s" % value


def main():
    layout = sys.argv[1] == "--layout"
    book = openpyxl.load_workbook(sys.argv[-1])
    for sheet in book.worksheets:
        print("sheet %s" % sheet.title)
        if layout:
            print("freeze %s filter %s" % (sheet.freeze_panes, sheet.auto_filter.ref))
            widths = sorted((openpyxl.utils.column_index_from_string(letter), letter, d.width)
                            for letter, d in sheet.column_dimensions.items())
            print("widths " + " ".join("%s=%d" % (letter, round(width - 5.0 / 7)) for _, letter, width in widths))
        for row in sheet.iter_rows():
            print(" | ".join(cell_text(c) for c in row))


if __name__ == "__main__":
    main()
