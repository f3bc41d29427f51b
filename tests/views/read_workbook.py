"""Prints a workbook as text for the view tests: per sheet its name, then one line per row
with each cell as TYPE:VALUE[number format] (s text, n number, b boolean, d date, - empty).

    read_workbook.py FILE.xlsx
"""
import datetime
import sys

import openpyxl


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
    book = openpyxl.load_workbook(sys.argv[1])
    for sheet in book.worksheets:
        print("sheet %s" % sheet.title)
        for row in sheet.iter_rows():
            print(" | ".join(cell_text(c) for c in row))


if __name__ == "__main__":
    main()
