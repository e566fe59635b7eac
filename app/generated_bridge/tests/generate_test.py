"""The table check must refuse every kind of row that would make the two generated
sides disagree, and the naming rule must give the methods App code calls."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import generate  # noqa: E402

TABLE = os.path.join(os.path.dirname(__file__), "..", "operations.tsv")
HEADER = "family\toperation\tkind\tresult\targuments\n"


def rows_of_real_table():
    with open(TABLE, encoding="utf-8") as f:
        return [line for line in f if line.strip() and not line.startswith("#")][1:]


class TableCheck(unittest.TestCase):
    def check_rows(self, rows):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False, encoding="utf-8") as f:
            f.write(HEADER + "".join(rows))
        try:
            return generate.check(generate.load_table(f.name))
        finally:
            os.unlink(f.name)

    def test_real_table_is_whole(self):
        operations = generate.load_table(TABLE)
        self.assertEqual(generate.check(operations), [])
        self.assertEqual(len({op.name for op in operations}), 294)

    def test_refuses_faults(self):
        rows = rows_of_real_table()
        first = rows[0]
        cases = {
            "duplicate": rows + [first],
            "missing row": rows[1:],
            "kind changed": [first.replace("\tsync\t", "\tasync\t", 1)] + rows[1:],
            "bad name": [first.replace("cm_can_elevate", "cmCanElevate")] + rows[1:],
            "stream of bool": [r.replace("\tstream\tString\t", "\tstream\tbool\t") for r in rows],
        }
        for reason, table in cases.items():
            with self.subTest(reason):
                self.assertNotEqual(self.check_rows(table), [])

    def test_refuses_unknown_words(self):
        rows = rows_of_real_table()
        for bad in ("x\tcm_x\tasync\tno result\tid: int\n", "x\tcm_x\tasync\tno result\tid String\n",
                    "x\tcm_x\tasync\tno result\tok: bool = maybe\n", "x\tcm_x\tasync\tno result\tb: bytes = 1\n"):
            with self.subTest(bad):
                with self.assertRaises(generate.TableError):
                    self.check_rows(rows + [bad])

    def test_naming_rule(self):
        for operation, method in [("main_get_option", "mainGetOption"), ("session_send2fa", "sessionSend2Fa"),
                                  ("main_has_valid_2fa_sync", "mainHasValid2FaSync"),
                                  ("get_local_ui_option", "getLocalUiOption"),
                                  ("session_get_rgba_size", "sessionGetRgbaSize")]:
            self.assertEqual(generate.method_name(operation), method)


if __name__ == "__main__":
    unittest.main()
