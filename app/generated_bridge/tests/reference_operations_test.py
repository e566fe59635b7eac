"""The check against the reference operation list must see every kind of wrong row,
read the tables in the forms the reference text writes them, and skip only when there
is no reference folder at all."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import reference_operations as ref  # noqa: E402

TEXT = """Intro. There are 3 operation entries (1 async, 1 sync, 1 stream).

| operation | arguments | kind | result | what App uses it for |
|---|---|---|---|---|
| `cm_send_chat` | connId: `i32`, msg: `String` | async | no result | a chat message |
| `get_local_ui_option` (method `getLocalUiOption`) | k: `String` | sync | `String` | reads, "a, b" |

Not a table line.

| operation | arguments (in order) | kind | result | what App uses it for |
|---|---|---|---|---|
| session_start | sessionId: session id, id: String (always "x, y") | stream | stream of `EventToUI` | opens |
"""

TABLE_HEAD = "# comment\nfamily\toperation\tkind\tresult\targuments\n"
GOOD_ROWS = [
    "cm\tcm_send_chat\tasync\tno result\tconnId: i32, msg: String\n",
    "other\tget_local_ui_option\tsync\tString\tk: String\n",
    "session\tsession_start\tstream\tEventToUI\tsessionId: session id, id: String = x\n",
]


def differences_of(rows, text=TEXT):
    with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False, encoding="utf-8") as f:
        f.write(TABLE_HEAD + "".join(rows))
    try:
        return ref.differences(ref.read_table(f.name), ref.read_reference([("a.md", text)]))
    finally:
        os.unlink(f.name)


class ReferenceOperationList(unittest.TestCase):
    def test_reads_every_table_form(self):
        reference = ref.read_reference([("a.md", TEXT)])
        self.assertEqual(sorted(reference.operations), ["cm_send_chat", "get_local_ui_option", "session_start"])
        kind, args, result, where = reference.operations["session_start"]
        self.assertEqual((kind, args, result), ("stream", [("sessionId", "session id"), ("id", "String")], "EventToUI"))
        self.assertEqual(where, "a.md:12")
        self.assertEqual(reference.totals, (3, 1, 1, 1))
        self.assertEqual(differences_of(GOOD_ROWS), [])

    def test_every_wrong_row_is_reported(self):
        cases = [
            # (what is wrong, the rows, a text the report must hold)
            ("kind", [GOOD_ROWS[0].replace("\tasync\t", "\tsync\t")] + GOOD_ROWS[1:], "call kind sync"),
            ("argument order", [GOOD_ROWS[0].replace("connId: i32, msg: String", "msg: String, connId: i32")]
             + GOOD_ROWS[1:], "arguments ['msg', 'connId']"),
            ("argument name", [GOOD_ROWS[0].replace("connId", "conn_id")] + GOOD_ROWS[1:], "arguments"),
            ("missing argument", [GOOD_ROWS[0].replace(", msg: String", "")] + GOOD_ROWS[1:], "arguments"),
            ("argument type", [GOOD_ROWS[0].replace("connId: i32", "connId: i64")] + GOOD_ROWS[1:], "argument types"),
            ("result", GOOD_ROWS[:1] + [GOOD_ROWS[1].replace("\tString\tk", "\tbool\tk")] + GOOD_ROWS[2:], "result bool"),
            ("missing operation", GOOD_ROWS[1:], "cm_send_chat: in the reference list"),
            ("extra operation", GOOD_ROWS + ["cm\tcm_extra\tasync\tno result\tnone\n"], "cm_extra: in the table but not"),
        ]
        for what, rows, expected in cases:
            with self.subTest(what):
                found = differences_of(rows)
                self.assertTrue(any(expected in line for line in found), found)

    def test_stated_totals_and_duplicates_are_checked(self):
        doubled = TEXT + "\n| operation | arguments | kind | result |\n|---|---|---|---|\n| `cm_send_chat` | none | sync | `bool` |\n"
        found = differences_of(GOOD_ROWS, doubled)
        self.assertTrue(any("listed twice" in line for line in found), found)
        found = differences_of(GOOD_ROWS, TEXT.replace("1 async, 1 sync", "2 async, 0 sync"))
        self.assertTrue(any("the reference list states 3 (2 async, 0 sync, 1 stream)" in line for line in found), found)

    def test_reference_folder_is_found_above_the_source_tree_or_skipped(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "shared", "spec"))
            tree = os.path.join(root, "wt", "branch")
            os.makedirs(tree)
            self.assertEqual(ref.find_reference_folder(tree), os.path.join(root, "shared", "spec"))
        with tempfile.TemporaryDirectory() as lonely:
            self.assertEqual(ref.main(["check", os.path.join(lonely, "ops.tsv"), lonely]), ref.SKIP)


if __name__ == "__main__":
    unittest.main()
