"""The JSON read check must find every raw parse in App's product sources, wherever the
type's alias was made, and nothing in comments, literals, test code or other parsers."""
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parent.parent
CHECK = SCRIPTS / "check_json_reads"
TREE = SCRIPTS.parent


def run_on(root: Path):
    done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
    found = sorted(line.split(": ")[0] for line in done.stdout.splitlines() if line.startswith("app/"))
    return done.returncode, found


class ReadCheck(unittest.TestCase):
    def test_finds_each_raw_parse_and_only_those(self):
        ALIAS = "#include <nlohmann/json.hpp>\nusing Json = nlohmann::ordered_json;\n"
        cases = [
            # (name, files under the root, the places reported)
            ("an alias of the same file", {"app/models/a.cpp": ALIAS + "Json v = Json::parse(t, nullptr, false);\n"},
             ["app/models/a.cpp:3"]),
            ("an alias made in a header", {"app/models/session/s.h": "using SessionEvent = nlohmann::ordered_json;\n",
                                           "app/models/session/s.cpp": "auto e = SessionEvent::parse(t);\n"},
             ["app/models/session/s.cpp:1"]),
            ("an alias of an alias", {"app/a.h": "using Base = nlohmann::json;\n", "app/b.cpp": "using Mine = Base;\nMine::parse(t);\n"},
             ["app/b.cpp:2"]),
            ("the full names", {"app/c.cpp": "nlohmann::json::parse(t);\nnlohmann::ordered_json::parse(\n t);\n"
                                             "nlohmann::basic_json<>::parse(t);\n::nlohmann::json::from_cbor(b);\n"},
             ["app/c.cpp:1", "app/c.cpp:2", "app/c.cpp:4", "app/c.cpp:5"]),
            ("a name brought in by using", {"app/d.cpp": "using nlohmann::json;\nauto v = json :: parse (t);\n"}, ["app/d.cpp:2"]),
            ("Qt's reader", {"app/e.cpp": "auto d = QJsonDocument::fromJson(bytes, &error);\n"}, ["app/e.cpp:1"]),
            ("a literal", {"app/f.cpp": 'using namespace nlohmann::literals;\nauto v = "{\\"a\\":1}"_json;\n'}, ["app/f.cpp:2"]),
            ("after a digit separator", {"app/g.cpp": ALIAS + "int n = 1'000;\nJson::parse(t);\n"}, ["app/g.cpp:4"]),
            ("comments and literals", {"app/h.cpp": ALIAS + "// Json::parse(t)\n/* QJsonDocument::fromJson(b)\n*/\n"
                                                    'auto s = "Json::parse(t)";\nauto r = R"x(Json::parse(")t)x";\n'
                                                    "char q = '\"'; // Json::parse(t)\n"}, []),
            ("other parsers", {"app/i.cpp": ALIAS + "UriLink::parse(t);\nDraggableKeyPosition::parse(s);\nJson::sax_parse(t, &r);\n"},
             []),
            ("test code", {"app/models/tests/t.cpp": ALIAS + "Json::parse(t);\n", "app/test_support/u.cpp": ALIAS + "Json::parse(t);\n"},
             []),
            ("the reader itself", {"app/utils/json_depth.cpp": ALIAS + "Json::parse(t);\n"}, []),
        ]
        for name, files, reported in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    (Path(root) / path).parent.mkdir(parents=True, exist_ok=True)
                    (Path(root) / path).write_text(text)
                status, found = run_on(Path(root))
                self.assertEqual(found, reported)
                self.assertEqual(status, 1 if reported else 0)

    def test_the_tree_passes_and_fails_with_a_raw_parse_put_back(self):
        # (file, a raw read put back at its end): the alias of the second is made in a header
        cases = [
            ("app/models/ab_books.cpp", "Json rawRead(const QString &body) { return Json::parse(body.toStdString(), nullptr, false); }"),
            ("app/models/session/ffi_peer_info.cpp",
             "SessionEvent rawRead(const QString &text) { return SessionEvent::parse(text.toStdString(), nullptr, false); }"),
            ("app/common/remote_support/support_service.cpp",
             "nlohmann::json rawRead(const QByteArray &body) { return nlohmann::json::parse(body.toStdString(), nullptr, false); }"),
        ]
        with tempfile.TemporaryDirectory() as root:
            copy = Path(root) / "app"
            shutil.copytree(TREE / "app", copy, ignore=shutil.ignore_patterns("assets", "*.png", "*.svg"))
            self.assertEqual(run_on(Path(root)), (0, []))
            for path, raw in cases:
                with self.subTest(path):
                    source = Path(root) / path
                    kept = source.read_text()
                    source.write_text(kept.rstrip("\n") + "\n" + raw + "\n")
                    status, found = run_on(Path(root))
                    source.write_text(kept)
                    self.assertEqual(status, 1)
                    self.assertEqual(found, [f"{path}:{kept.rstrip(chr(10)).count(chr(10)) + 2}"])

if __name__ == "__main__":
    unittest.main()
