"""Checks operations.tsv against the reference operation list: the tables of the
reference documents kept in shared/spec beside the source tree, read at test time.

Both generated sides (App's facade and the core stand-in's entries) come from
operations.tsv, so a wrong row there passes every other test; this check compares the
table with the text it was written from instead. Each operation of the reference list
must be in the table, and the other way round, with the same call kind, the same
argument names in the same order, the same argument types and the same result.

Usage: reference_operations.py OPERATIONS_TSV SOURCE_DIR
Exits 0 when they agree, 1 on a difference, 77 (a skip) when no reference folder is
found above SOURCE_DIR."""
import glob
import os
import re
import sys

SKIP = 77
REFERENCE_FOLDER = os.path.join("shared", "spec")
KINDS = ("async", "sync", "stream")
NAME_CELL = re.compile(r"`?([a-z0-9_]+)`?(?: \(.*\))?")
# "There are 294 operation entries (198 async, 93 sync, 3 stream)".
TOTALS = re.compile(r"There are (\d+) operation entries \((\d+) async, (\d+) sync, (\d+) stream\)")


def find_reference_folder(start):
    """The nearest shared/spec folder in `start` or above it, or None."""
    here = os.path.abspath(start)
    while True:
        candidate = os.path.join(here, REFERENCE_FOLDER)
        if os.path.isdir(candidate):
            return candidate
        parent = os.path.dirname(here)
        if parent == here:
            return None
        here = parent


def split_top_level(text):
    """Splits at the commas that stand outside parentheses and double quotes, since
    notes such as (always "a, b") belong to their argument."""
    parts, current, depth, quoted = [], "", 0, False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        elif not quoted and ch == "(":
            depth += 1
        elif not quoted and ch == ")":
            depth -= 1
        if ch == "," and depth == 0 and not quoted:
            parts.append(current)
            current = ""
        else:
            current += ch
    parts.append(current)
    return [p.strip() for p in parts if p.strip()]


def plain_type(text):
    """A type as the table writes it: no backticks, no notes in parentheses."""
    return re.sub(r"\s+", " ", re.sub(r"\([^)]*\)", "", text).replace("`", "")).strip()


def result_type(text):
    text = plain_type(text)
    if text == "none":  # some reference tables write "none" for no result
        return "no result"
    for prefix in ("stream of ", "items: "):  # a stream's result is its item type
        if text.startswith(prefix):
            return text[len(prefix):]
    return text


def arguments(cell):
    """[(name, type)] of an arguments cell; "none" is no argument."""
    if cell.strip().lower() == "none":
        return []
    found = []
    for part in split_top_level(cell):
        name, _, kind = part.partition(":")
        found.append((name.strip().strip("`"), plain_type(kind)))
    return found


class Reference:
    def __init__(self):
        self.operations = {}  # name -> (kind, [(arg, type)], result, where)
        self.duplicates = []
        self.totals = None  # (all, async, sync, stream) when the text states them


def read_reference(texts):
    """Reads every operation table (a header with "operation", "arguments" and "kind")
    out of the given (name, text) pairs."""
    reference = Reference()
    for source, text in texts:
        if reference.totals is None:
            stated = TOTALS.search(text)
            if stated:
                reference.totals = tuple(int(n) for n in stated.groups())
        columns = None
        for number, line in enumerate(text.splitlines(), 1):
            if not line.startswith("|"):
                columns = None
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            lower = [c.lower() for c in cells]
            if lower[0] == "operation" and "kind" in lower and any(c.startswith("argument") for c in lower):
                columns = {
                    "arguments": next(i for i, c in enumerate(lower) if c.startswith("argument")),
                    "kind": lower.index("kind"),
                    "result": lower.index("result"),
                }
                continue
            if columns is None or set(line) <= set("|-: "):
                continue
            match = NAME_CELL.fullmatch(cells[0])
            if not match or len(cells) <= max(columns.values()):
                continue
            name = match.group(1)
            entry = (
                plain_type(cells[columns["kind"]]).lower(),
                arguments(cells[columns["arguments"]]),
                result_type(cells[columns["result"]]),
                f"{source}:{number}",
            )
            if name in reference.operations:
                reference.duplicates.append((name, reference.operations[name][3], entry[3]))
            else:
                reference.operations[name] = entry
    return reference


def read_table(path):
    """{name: (kind, [(arg, type)], result)} of operations.tsv."""
    table = {}
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
    for row in rows[1:]:  # after the column names
        _family, name, kind, result, args = row.split("\t")
        found = []
        if args != "none":
            for part in args.split(", "):
                arg, _, kind_and_value = part.partition(":")
                found.append((arg.strip(), kind_and_value.split("=")[0].strip()))
        table[name] = (kind, found, result)
    return table


def differences(table, reference):
    """Every way the table and the reference list disagree, as lines to print."""
    found = []
    for name, first, second in reference.duplicates:
        found.append(f"{name}: listed twice in the reference list ({first}, {second})")
    for name in sorted(set(reference.operations) - set(table)):
        found.append(f"{name}: in the reference list ({reference.operations[name][3]}) but not in the table")
    for name in sorted(set(table) - set(reference.operations)):
        found.append(f"{name}: in the table but not in the reference list")
    for name in sorted(set(table) & set(reference.operations)):
        kind, args, result = table[name]
        ref_kind, ref_args, ref_result, where = reference.operations[name]
        if ref_kind not in KINDS:
            found.append(f"{name}: the reference list gives no call kind ({where})")
        elif kind != ref_kind:
            found.append(f"{name}: call kind {kind}, the reference list says {ref_kind} ({where})")
        if [a for a, _ in args] != [a for a, _ in ref_args]:
            found.append(f"{name}: arguments {[a for a, _ in args]}, the reference list says "
                         f"{[a for a, _ in ref_args]} ({where})")
        elif [t for _, t in args] != [t for _, t in ref_args]:
            found.append(f"{name}: argument types {[t for _, t in args]}, the reference list says "
                         f"{[t for _, t in ref_args]} ({where})")
        if result != ref_result:
            found.append(f"{name}: result {result}, the reference list says {ref_result} ({where})")
    if reference.totals:
        counts = (len(table),) + tuple(sum(1 for k, _, _ in table.values() if k == kind) for kind in KINDS)
        if counts != reference.totals:
            found.append(f"the table has {counts[0]} operations ({counts[1]} async, {counts[2]} sync, "
                         f"{counts[3]} stream); the reference list states {reference.totals[0]} "
                         f"({reference.totals[1]} async, {reference.totals[2]} sync, {reference.totals[3]} stream)")
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    table_path, source_dir = argv[1], argv[2]
    folder = find_reference_folder(source_dir)
    if folder is None:
        print(f"skipped: no {REFERENCE_FOLDER} folder in {os.path.abspath(source_dir)} or above it")
        return SKIP
    texts = []
    for path in sorted(glob.glob(os.path.join(folder, "*.md"))):
        with open(path, encoding="utf-8") as f:
            texts.append((os.path.basename(path), f.read()))
    reference = read_reference(texts)
    if not reference.operations:
        print(f"no operation tables found in {folder}")
        return 1
    found = differences(read_table(table_path), reference)
    for line in found:
        print(line)
    print(f"{len(reference.operations)} operations in the reference list ({folder}); {len(found)} differences")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
