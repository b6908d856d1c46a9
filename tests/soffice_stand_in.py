#!/usr/bin/env python3
"""A stand-in for LibreOffice's `soffice`, as the recipes call it to turn a
CSV into a spreadsheet without a window, and the reader of what it makes.

LibreOffice is hundreds of megabytes, so the recipes test runs this in its
place. It does to each text field what LibreOffice 7.4 does, as measured
(a CSV of awkward names imported with the recipe's filter options, the
.ods read back as LibreOffice's own CSV and XLSX exports give it; the
`libreoffice` test holds this model to the real program where it is
installed):

- a CR, a CR LF and an LF CR each become one line break (LF);
- the control characters other than TAB, LF and CR vanish, and so do
  U+FFFE and U+FFFF, which XML cannot carry;
- a TAB is written into the .ods, but a sheet opened again has lost it.

Run as `soffice`, it keeps the words it was given in ~/soffice.args (NUL
after each) and writes the .ods that LibreOffice would: one table, a row a
line, each field a cell. Imported as module, `read_sheet` gives the cells
of an .ods as LibreOffice gives them back when it opens the file again.
"""

import csv
import io
import os
import re
import sys
import zipfile
from xml.etree import ElementTree
from xml.sax.saxutils import escape

TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"

# The filter LibreOffice's CSV import is named by, and the character sets
# its options name by number that this stand-in reads.
FILTER = "Text - txt - csv (StarCalc)"
CHARSETS = {"76": "utf-8"}
TEXT_FORMAT = "2"


def imported(field):
    """A CSV field as LibreOffice's import puts it into a cell."""
    field = re.sub("\r\n|\n\r|\r", "\n", field)
    return re.sub("[\x00-\x08\x0b-\x1f\ufffe\uffff]", "", field)


def filter_options(options):
    """(separator, quote, encoding, first line, {column: format}) from the
    words of a CSV import filter: the options after the filter's name."""
    tokens = options.split(",")
    if len(tokens) < 4:
        raise ValueError(f"filter options {options!r} lack the separator, quote, character set or line")
    separator, quote, charset, line = tokens[:4]
    if charset not in CHARSETS:
        raise ValueError(f"character set {charset} is not one the stand-in reads")
    pairs = tokens[4].split("/") if len(tokens) > 4 and tokens[4] else []
    formats = dict(zip(pairs[0::2], pairs[1::2]))
    return chr(int(separator)), chr(int(quote)), CHARSETS[charset], int(line), formats


def paragraph(text):
    """A line of a cell as content.xml holds it: a TAB as <text:tab/>, and
    spaces that XML would fold (runs, and any at either end) counted out as
    <text:s/>."""
    out, at = "", 0
    for piece in re.split("(\t| +)", text):
        at += len(piece)
        if piece == "\t":
            out += "<text:tab/>"
        elif piece.startswith(" ") and (len(piece) > 1 or at == 1 or at == len(text)):
            out += f'<text:s text:c="{len(piece)}"/>'
        else:
            out += escape(piece)
    return f"<text:p>{out}</text:p>"


def cell(text, as_text):
    if text == "":
        return "<table:table-cell/>"
    number = None if as_text else re.fullmatch(r"-?[0-9]+(\.[0-9]+)?", text)
    if number:
        return f'<table:table-cell office:value-type="float" office:value="{text}">{paragraph(text)}</table:table-cell>'
    lines = "".join(paragraph(line) for line in text.split("\n"))
    return f'<table:table-cell office:value-type="string">{lines}</table:table-cell>'


def write_sheet(path, rows, text_columns):
    body = "".join("<table:table-row>" + "".join(cell(imported(f), str(i + 1) in text_columns)
                                                  for i, f in enumerate(row)) + "</table:table-row>"
                   for row in rows)
    content = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="{OFFICE}" '
               f'xmlns:table="{TABLE}" xmlns:text="{TEXT}" office:version="1.3"><office:body><office:spreadsheet>'
               f'<table:table table:name="Sheet1">{body}</table:table></office:spreadsheet></office:body>'
               "</office:document-content>")
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
                '<manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                "</manifest:manifest>")
    with zipfile.ZipFile(path, "w") as ods:
        ods.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        ods.writestr("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED)
        ods.writestr("content.xml", content.encode("utf-8"), zipfile.ZIP_DEFLATED)


def cell_text(element):
    """A cell's text as LibreOffice gives it back on opening the sheet: its
    paragraphs parted by LF, spaces counted out, a TAB lost."""
    def inline(node):
        out = node.text or ""
        for child in node:
            if child.tag == f"{{{TEXT}}}s":
                out += " " * int(child.get(f"{{{TEXT}}}c", "1"))
            elif child.tag == f"{{{TEXT}}}line-break":
                out += "\n"
            elif child.tag != f"{{{TEXT}}}tab":
                out += inline(child)
            out += child.tail or ""
        return out
    return "\n".join(inline(p) for p in element.findall(f"{{{TEXT}}}p"))


def read_sheet(path, columns):
    """The first `columns` cells of each row of the .ods at `path`, as
    (text, value type) pairs; an empty cell is ("", None)."""
    with zipfile.ZipFile(path) as ods:
        root = ElementTree.fromstring(ods.read("content.xml"))
    rows = []
    for row in root.iter(f"{{{TABLE}}}table-row"):
        cells = []
        for element in row:
            if element.tag not in (f"{{{TABLE}}}table-cell", f"{{{TABLE}}}covered-table-cell"):
                continue
            repeated = int(element.get(f"{{{TABLE}}}number-columns-repeated", "1"))
            cells += [(cell_text(element), element.get(f"{{{OFFICE}}}value-type"))] * min(repeated, columns)
        rows.append(cells[:columns] + [("", None)] * (columns - len(cells)))
    # LibreOffice ends a table with a run of empty rows.
    while rows and all(text == "" for text, _ in rows[-1]):
        rows.pop()
    return rows


def main(words):
    with open(os.path.join(os.environ["HOME"], "soffice.args"), "wb") as kept:
        kept.write(b"".join(os.fsencode(w) + b"\0" for w in words))
    infilter = [w.split("=", 1)[1] for w in words if w.startswith("--infilter=")]
    if "--headless" not in words or "--convert-to" not in words or "--outdir" not in words or len(infilter) != 1:
        sys.exit(f"soffice stand-in: cannot run {words}")
    name, _, options = infilter[0].partition(":")
    if name != FILTER or words[words.index("--convert-to") + 1] != "ods":
        sys.exit(f"soffice stand-in: only {FILTER} into ods, not {infilter[0]!r}")
    separator, quote, encoding, line, formats = filter_options(options)
    source, outdir = words[-1], words[words.index("--outdir") + 1]
    with open(source, encoding=encoding, newline="") as f:
        rows = list(csv.reader(io.StringIO(f.read(), newline=""), delimiter=separator, quotechar=quote))
    text_columns = {column for column, kind in formats.items() if kind == TEXT_FORMAT}
    base = os.path.splitext(os.path.basename(source))[0]
    write_sheet(os.path.join(outdir, base + ".ods"), rows[line - 1:], text_columns)
    print(f"convert {source} -> {os.path.join(outdir, base + '.ods')} using filter : calc8")


if __name__ == "__main__":
    main(sys.argv[1:])
