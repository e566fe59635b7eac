#!/usr/bin/env python3
"""Generates both sides of the core bridge from the one operation table.

    generate.py TABLE --check                  validate the table and stop
    generate.py TABLE --core OUT_DIR           the core stand-in's wire_* entries
    generate.py TABLE --facade OUT_DIR         App's facade methods

The table is validated before anything is written, so a bad row fails the build
instead of producing code that drifts from it.
"""
import argparse
import keyword
import os
import re
import sys
from dataclasses import dataclass, field

EXPECTED_KINDS = {"async": 198, "sync": 93, "stream": 3}

# Argument type word -> (native parameter type, core stand-in reader, App C++ type,
#                         facade encoder, sample C++ expression for the table walk)
ARG_TYPES = {
    "String": ("wire_uint_8_list *", "addString", "QString", "encodeString", 'QStringLiteral("{name}")'),
    "String or null": ("wire_uint_8_list *", "addOptionalString", "std::optional<QString>", "encodeOptionalString",
                       'std::optional<QString>(QStringLiteral("{name}"))'),
    "bool": ("bool", "addBool", "bool", "encodeBool", "true"),
    "i32": ("int32_t", "addSigned", "int32_t", "encodeI32", "-7"),
    "u32": ("uint32_t", "addUnsigned", "uint32_t", "encodeU32", "7u"),
    "u64": ("uint64_t", "addUnsigned", "uint64_t", "encodeU64", "7u"),
    "usize": ("uintptr_t", "addUnsigned", "uintptr_t", "encodeUsize", "7u"),
    "bytes": ("wire_uint_8_list *", "addBytes", "QByteArray", "encodeBytes", 'QByteArray("\\x01\\x02", 2)'),
    "list of strings": ("wire_StringList *", "addStrings", "QStringList", "encodeStrings",
                        'QStringList{{QStringLiteral("a"), QStringLiteral("b")}}'),
    "Int32List": ("wire_int_32_list *", "addInts", "QList<int32_t>", "encodeInt32List", "QList<int32_t>{{1, 2}}"),
    "session id": ("wire_uint_8_list *", "addSessionId", "QUuid", "encodeSessionId", "sessionId"),
}

# Result type word -> (core stand-in enumerator, App C++ type, App decoder)
RESULT_TYPES = {
    "String": ("String", "QString", "decodeString"),
    "String or null": ("OptionalString", "std::optional<QString>", "decodeOptionalString"),
    "bool": ("Bool", "bool", "decodeBool"),
    "bool or null": ("OptionalBool", "std::optional<bool>", "decodeOptionalBool"),
    "i32": ("I32", "int32_t", "decodeI32"),
    "i32 or null": ("OptionalI32", "std::optional<int32_t>", "decodeOptionalI32"),
    "usize": ("Usize", "uint64_t", "decodeUsize"),
    "i64": ("I64", "int64_t", "decodeI64"),
    "f64": ("F64", "double", "decodeF64"),
    "list of strings": ("StringList", "QStringList", "decodeStringList"),
    "Int32List or null": ("OptionalInt32List", "std::optional<QList<int32_t>>", "decodeOptionalInt32List"),
    "no result": ("Nothing", "void", "decodeNothing"),
}
STREAM_ITEMS = {
    "String": ("String", "QString", "decodeString"),
    "EventToUI": ("EventToUI", "EventToUI", "decodeEventToUI"),
}

NAME_RE = re.compile(r"^[a-z][a-z0-9]*(_[a-z0-9]+)*$")
ARG_NAME_RE = re.compile(r"^[a-z][A-Za-z0-9]*$")
CPP_RESERVED = set(keyword.kwlist) | {
    "and", "auto", "bool", "break", "case", "catch", "char", "class", "const", "continue", "default", "delete",
    "do", "double", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "not", "operator", "or", "private",
    "protected", "public", "register", "return", "short", "signed", "sizeof", "static", "struct", "switch",
    "template", "this", "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "while", "xor", "signals", "slots", "emit", "port_", "args_",
}


@dataclass
class Arg:
    name: str
    type: str
    fixed: str | None = None  # a constant the facade fills in, as C++-ready literal text


@dataclass
class Operation:
    family: str
    name: str
    kind: str
    result: str
    args: list[Arg] = field(default_factory=list)
    line: int = 0

    @property
    def method(self) -> str:
        return method_name(self.name)


def method_name(operation: str) -> str:
    """lowerCamelCase where a word starts after each underscore and after a digit that
    is followed by a letter: session_send2fa -> sessionSend2Fa."""
    out = []
    upper_next = False
    prev = ""
    for ch in operation:
        if ch == "_":
            upper_next = True
        else:
            if prev.isdigit() and ch.isalpha():
                upper_next = True
            out.append(ch.upper() if upper_next and out else ch)
            upper_next = False
        prev = ch
    return "".join(out)


class TableError(Exception):
    pass


def parse_fixed(type_word: str, text: str) -> str:
    if type_word == "String":
        if not (len(text) >= 2 and text[0] == text[-1] == '"'):
            raise TableError(f"constant {text} of a String must be quoted")
        return text
    if type_word == "bool":
        if text not in ("true", "false"):
            raise TableError(f"constant {text} of a bool must be true or false")
        return text
    if type_word in ("i32", "u32", "u64", "usize"):
        if not re.fullmatch(r"-?[0-9]+", text) or (type_word != "i32" and text.startswith("-")):
            raise TableError(f"constant {text} is not a whole number of type {type_word}")
        return text
    raise TableError(f"a {type_word} argument cannot be a constant")


def parse_args(text: str) -> list[Arg]:
    if text == "none":
        return []
    args = []
    for item in text.split(", "):
        name, sep, rest = item.partition(": ")
        if not sep:
            raise TableError(f'argument "{item}" is not "name: type"')
        type_word, eq, fixed = rest.partition(" = ")
        if type_word not in ARG_TYPES:
            raise TableError(f'unknown argument type "{type_word}" of {name}')
        args.append(Arg(name, type_word, parse_fixed(type_word, fixed) if eq else None))
    return args


def load_table(path: str) -> list[Operation]:
    operations = []
    header_seen = False
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, start=1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = line.split("\t")
            if not header_seen:
                if cells != ["family", "operation", "kind", "result", "arguments"]:
                    raise TableError(f"{path}:{number}: the first row must be the column header")
                header_seen = True
                continue
            if len(cells) != 5:
                raise TableError(f"{path}:{number}: {len(cells)} columns, expected 5")
            family, name, kind, result, args = cells
            try:
                operations.append(Operation(family, name, kind, result, parse_args(args), number))
            except TableError as e:
                raise TableError(f"{path}:{number}: {name}: {e}") from None
    return operations


def check(operations: list[Operation]) -> list[str]:
    problems = []
    seen_names: dict[str, int] = {}
    seen_methods: dict[str, str] = {}
    for op in operations:
        where = f"line {op.line} ({op.name})"
        if not NAME_RE.match(op.name):
            problems.append(f"{where}: operation name is not snake_case")
        if op.name in seen_names:
            problems.append(f"{where}: duplicate of line {seen_names[op.name]}")
        seen_names[op.name] = op.line
        if op.method in seen_methods:
            problems.append(f"{where}: method {op.method} also made by {seen_methods[op.method]}")
        seen_methods[op.method] = op.name
        if op.kind not in EXPECTED_KINDS:
            problems.append(f"{where}: unknown call kind {op.kind}")
        elif op.kind == "stream":
            if op.result not in STREAM_ITEMS:
                problems.append(f"{where}: a stream's items must be one of {sorted(STREAM_ITEMS)}")
        elif op.result not in RESULT_TYPES:
            problems.append(f"{where}: unknown result type {op.result}")
        arg_names = set()
        for arg in op.args:
            if not ARG_NAME_RE.match(arg.name) or arg.name in CPP_RESERVED:
                problems.append(f"{where}: argument name {arg.name} cannot be used")
            if arg.name in arg_names:
                problems.append(f"{where}: argument {arg.name} given twice")
            arg_names.add(arg.name)
    counts = {kind: sum(1 for op in operations if op.kind == kind) for kind in EXPECTED_KINDS}
    if counts != EXPECTED_KINDS or len(seen_names) != sum(EXPECTED_KINDS.values()):
        problems.append(f"expected {sum(EXPECTED_KINDS.values())} distinct operations {EXPECTED_KINDS}, "
                        f"found {len(seen_names)} {counts}")
    return problems


def banner(table: str) -> str:
    return f"// Generated from {os.path.basename(table)} by generate.py; edit the table, not this file.\n"


def cpp_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# ---------------------------------------------------------------- core stand-in side

def core_kind(kind: str) -> str:
    return {"async": "Async", "sync": "Sync", "stream": "Stream"}[kind]


def core_result(op: Operation) -> str:
    table = STREAM_ITEMS if op.kind == "stream" else RESULT_TYPES
    return table[op.result][0]


CORE_ARG_ENUM = {
    "String": "String", "String or null": "OptionalString", "bool": "Bool", "i32": "I32", "u32": "U32",
    "u64": "U64", "usize": "Usize", "bytes": "Bytes", "list of strings": "StringList", "Int32List": "Int32List",
    "session id": "SessionId",
}


def write_core(operations: list[Operation], table: str, out_dir: str) -> None:
    os.makedirs(out_dir, exist_ok=True)
    lines = [banner(table), '#include "platform/core/operations.h"\n', "\nnamespace core {\nnamespace {\n"]
    for i, op in enumerate(operations):
        if op.args:
            items = ", ".join(f"{{{cpp_string(a.name)}, ArgType::{CORE_ARG_ENUM[a.type]}}}" for a in op.args)
            lines.append(f"constexpr ArgInfo kArgs{i}[] = {{{items}}};\n")
    lines.append("}  // namespace\n\nconst std::array<OperationInfo, kOperationCount> kOperations = {{\n")
    for i, op in enumerate(operations):
        args = f"kArgs{i}" if op.args else "std::span<const ArgInfo>{}"
        lines.append(f"    {{{cpp_string(op.name)}, CallKind::{core_kind(op.kind)}, ResultType::{core_result(op)}, "
                     f"{args}}},\n")
    lines.append("}};\n\n}  // namespace core\n")
    write_if_changed(os.path.join(out_dir, "operation_table.cpp"), "".join(lines))

    entries = [banner(table), '#include "platform/core/operation_call.h"\n\n']
    for i, op in enumerate(operations):
        params = ([] if op.kind == "sync" else ["int64_t port_"]) + \
                 [f"{ARG_TYPES[a.type][0]}{'' if ARG_TYPES[a.type][0].endswith('*') else ' '}{a.name}" for a in op.args]
        ret = "WireSyncReturn" if op.kind == "sync" else "void"
        entries.append(f"CORE_EXPORT {ret} wire_{op.name}({', '.join(params)}) {{\n")
        # The body runs under a guard: no exception may unwind into App.
        if op.kind == "sync":
            entries.append(f"    return core::guardSync(core::kOperations[{i}], [&] {{\n")
        else:
            entries.append(f"    core::guardAsync(core::kOperations[{i}], port_, [&] {{\n")
        entries.append(f"        core::CallArgs args_(core::kOperations[{i}]);\n")
        for a in op.args:
            entries.append(f"        args_.{ARG_TYPES[a.type][1]}({a.name});\n")
        if op.kind == "sync":
            entries.append("        return core::answerSync(std::move(args_));\n")
        elif op.kind == "async":
            entries.append("        core::answerAsync(port_, std::move(args_));\n")
        else:
            entries.append("        core::openStream(port_, std::move(args_));\n")
        entries.append("    });\n}\n\n")
    write_if_changed(os.path.join(out_dir, "wire_entries.cpp"), "".join(entries))

    header = [banner(table), "#pragma once\n\n#include <cstddef>\n\n",
              f"namespace core {{\ninline constexpr std::size_t kOperationCount = {len(operations)};\n}}\n"]
    write_if_changed(os.path.join(out_dir, "operation_count.h"), "".join(header))


# ---------------------------------------------------------------- App facade side

# Result type word -> (App C++ type, decoder of the platform layer)
FACADE_RESULTS = {
    "String": ("QString", "decodeString"),
    "String or null": ("std::optional<QString>", "decodeOptString"),
    "bool": ("bool", "decodeBool"),
    "bool or null": ("std::optional<bool>", "decodeOptBool"),
    "i32": ("int32_t", "decodeI32"),
    "i32 or null": ("std::optional<int32_t>", "decodeOptI32"),
    "usize": ("uint64_t", "decodeUsize"),
    "i64": ("int64_t", "decodeI64"),
    "f64": ("double", "decodeF64"),
    "list of strings": ("QStringList", "decodeStringList"),
    "Int32List or null": ("std::optional<QList<int32_t>>", "decodeOptInt32List"),
    "no result": ("void", "decodeUnit"),
    "EventToUI": ("EventToUI", "decodeEventToUI"),
}

# Argument type word -> (method parameter, encoder or native cast, walk sample)
FACADE_ARGS = {
    "String": ("QString", "encodeString", None),
    "String or null": ("std::optional<QString>", "encodeOptString", None),
    "bool": ("bool", None, "true"),
    "i32": ("int32_t", "int32_t", "int32_t{-7}"),
    "u32": ("uint32_t", "uint32_t", "uint32_t{7}"),
    "u64": ("uint64_t", "uint64_t", "uint64_t{7}"),
    "usize": ("uint64_t", "uintptr_t", "uint64_t{7}"),
    "bytes": ("QByteArray", "encodeBytes", 'QByteArray("\\x01\\x02", 2)'),
    "list of strings": ("QStringList", "encodeStringList", 'QStringList{QString::fromLatin1("a"), QString::fromLatin1("b")}'),
    "Int32List": ("QList<int32_t>", "encodeInt32List", "QList<int32_t>{1, 2}"),
    "session id": ("SessionId", "encodeSessionId", "sessionId"),
}


def facade_result(op: Operation) -> str:
    t = FACADE_RESULTS[op.result][0]
    if op.kind == "async":
        return f"QCoro::Task<Result<{t}>>"
    if op.kind == "sync":
        return f"Result<{t}>"
    return f"BridgeStream<{t}>"


def facade_params(op: Operation) -> str:
    return ", ".join(f"{FACADE_ARGS[a.type][0]}{'' if FACADE_ARGS[a.type][0].endswith('&') else ' '}{a.name}"
                     for a in op.args if a.fixed is None)


def facade_arg_expr(arg: Arg) -> tuple[str | None, str]:
    """(statement that encodes the argument or None, expression passed to the runner)."""
    encoder = FACADE_ARGS[arg.type][1]
    source = arg.name
    if arg.fixed is not None:
        source = f"QStringLiteral({arg.fixed})" if arg.type == "String" else arg.fixed
    if encoder is None or (arg.fixed is None and encoder == FACADE_ARGS[arg.type][0]):
        return None, source
    if encoder.startswith("encode"):
        var = f"{arg.name}Wire"
        return f"auto {var} = m_platform->{encoder}({source});", f"std::move({var})"
    return None, f"static_cast<{encoder}>({source})"


def write_facade(operations: list[Operation], table: str, out_dir: str) -> None:
    os.makedirs(out_dir, exist_ok=True)
    h = [banner(table), """// The facade: one method per core operation. Each method encodes its arguments at once,
// in argument order, and hands them to the platform layer's runner of the operation's
// call kind. Constants that App always passes are filled in here and still cross the
// wire. UI thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/generated_bridge/bridge_stream.h"
#include "app/generated_bridge/bridge_types.h"
#include "app/utils/alive.h"

namespace bridge {

class HarbinetImplPlatform;

// The window's facade over the core library: one method per core operation.
class HarbinetImpl {
public:
    virtual ~HarbinetImpl() = default;

    // What a coroutine that reaches the facade across a wait guards it by (`Alive`).
    const LifeToken &lifetime() const { return m_lifetime; }

"""]
    for op in operations:
        h.append(f"    virtual {facade_result(op)} {op.method}({facade_params(op)}) = 0;\n")
    h.append("""
protected:
    // Ends the token before the facade's parts go: their end resumes the calls still
    // waiting, and what a resumed coroutine finds must already read as gone.
    void endLifetime() { m_lifetime.end(); }

private:
    LifeToken m_lifetime;
};

class HarbinetImplImpl final : public HarbinetImpl {
public:
    explicit HarbinetImplImpl(std::unique_ptr<HarbinetImplPlatform> platform);
    ~HarbinetImplImpl() override;

""")
    for op in operations:
        h.append(f"    {facade_result(op)} {op.method}({facade_params(op)}) override;\n")
    h.append("""
private:
    std::unique_ptr<HarbinetImplPlatform> m_platform;
};

}  // namespace bridge
""")
    write_if_changed(os.path.join(out_dir, "bridge_generated.h"), "".join(h))

    c = [banner(table), """#include "app/generated_bridge/bridge_generated.h"

#include <array>
#include <string_view>

#include "app/generated_bridge/platform.h"

namespace bridge {
namespace {

"""]
    for op in operations:
        names = ", ".join(cpp_string(a.name) for a in op.args)
        c.append(f"constexpr std::array<std::string_view, {len(op.args)}> k{op.method[0].upper()}{op.method[1:]}Args{{{names}}};\n")
    c.append("""
}  // namespace

HarbinetImplImpl::HarbinetImplImpl(std::unique_ptr<HarbinetImplPlatform> platform) : m_platform(std::move(platform)) {}

HarbinetImplImpl::~HarbinetImplImpl() { endLifetime(); }
""")
    runner = {"async": "executeNormal", "sync": "executeSync", "stream": "executeStream"}
    for op in operations:
        c.append(f"\n{facade_result(op)} HarbinetImplImpl::{op.method}({facade_params(op)}) {{\n")
        passed = []
        for a in op.args:
            statement, expr = facade_arg_expr(a)
            if statement:
                c.append(f"    {statement}\n")
            passed.append(expr)
        meta = f"TaskMeta{{{cpp_string(op.name)}, k{op.method[0].upper()}{op.method[1:]}Args}}"
        decoder = FACADE_RESULTS[op.result][1]
        args = "".join(f", {p}" for p in passed)
        c.append(f"    return m_platform->{runner[op.kind]}({meta}, &{decoder}{args});\n}}\n")
    c.append("\n}  // namespace bridge\n")
    write_if_changed(os.path.join(out_dir, "bridge_generated.cpp"), "".join(c))

    write_walk(operations, table, out_dir)


def write_walk(operations: list[Operation], table: str, out_dir: str) -> None:
    """Test helper: every operation with its call kind, argument names and one call of
    its facade method with sample arguments. Texts come from the caller, so a test can
    give an operation the well-formed text it needs."""
    w = [banner(table), """#pragma once

#include <QString>
#include <functional>
#include <string_view>
#include <vector>

#include "app/generated_bridge/bridge_generated.h"

namespace bridge::walk {

// A text argument's sample, by operation and argument name.
using Texts = std::function<QString(std::string_view operation, std::string_view argument)>;

struct Row {
    std::string_view name;
    std::string_view kind;
    std::vector<std::string_view> argNames;
    std::vector<std::string_view> argTypes;  // the table's type words
    std::vector<std::string_view> fixed;     // a constant's JSON text, empty for the others
    // Async and sync: the call's error text, empty when it gave a value of its result type.
    std::function<QCoro::Task<QString>(HarbinetImpl &, const SessionId &, const Texts &)> call;
    // Streams: listens and keeps the stream; the error text of its first event arrives
    // through `done` (empty for a well-formed item).
    std::function<std::shared_ptr<void>(HarbinetImpl &, const SessionId &, const Texts &, std::function<void(QString)> done)> listen;
};

template <class T> QString outcome(const Result<T> &result) { return result ? QString() : result.error().toString(); }

inline std::vector<Row> rows() {
    std::vector<Row> out;
"""]
    for op in operations:
        args = []
        for a in op.args:
            if a.fixed is not None:
                continue
            if a.type == "String":
                args.append(f'texts("{op.name}", "{a.name}")')
            elif a.type == "String or null":
                args.append(f'std::optional<QString>(texts("{op.name}", "{a.name}"))')
            else:
                args.append(FACADE_ARGS[a.type][2])
        call = f"f.{op.method}({', '.join(args)})"
        names = ", ".join(cpp_string(a.name) for a in op.args)
        types = ", ".join(cpp_string(a.type) for a in op.args)
        fixed = ", ".join(cpp_string(a.fixed or "") for a in op.args)
        head = f'    out.push_back({{{cpp_string(op.name)}, {cpp_string(op.kind)}, {{{names}}}, {{{types}}}, {{{fixed}}}, '
        lam = "[](HarbinetImpl &f, const SessionId &sessionId, const Texts &texts)"
        if op.kind == "async":
            w.append(f"{head}{lam} -> QCoro::Task<QString> {{ (void)sessionId; (void)texts; auto task = {call}; co_return outcome(co_await std::move(task)); }}, {{}}}});\n")
        elif op.kind == "sync":
            w.append(f"{head}{lam} -> QCoro::Task<QString> {{ (void)sessionId; (void)texts; auto result = {call}; co_return outcome(result); }}, {{}}}});\n")
        else:
            t = FACADE_RESULTS[op.result][0]
            w.append(f"{head}{{}}, [](HarbinetImpl &f, const SessionId &sessionId, const Texts &texts, std::function<void(QString)> done) {{\n"
                     f"        (void)sessionId;\n"
                     f"        auto stream = std::make_shared<BridgeStream<{t}>>({call});\n"
                     f"        auto once = std::make_shared<std::function<void(QString)>>(std::move(done));\n"
                     f"        const auto report = [once](QString error) {{ if (*once) std::exchange(*once, {{}})(std::move(error)); }};\n"
                     f"        stream->listen([report]({t}) {{ report(QString()); }}, [report](BridgeError e) {{ report(e.toString()); }});\n"
                     f"        return std::shared_ptr<void>(stream);\n    }}}});\n")
    w.append("    return out;\n}\n\n}  // namespace bridge::walk\n")
    write_if_changed(os.path.join(out_dir, "operation_walk.h"), "".join(w))


def write_if_changed(path: str, text: str) -> None:
    # Untouched outputs keep their timestamps, so a table edit rebuilds only what moved.
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("table")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--core")
    parser.add_argument("--facade")
    options = parser.parse_args()
    try:
        operations = load_table(options.table)
    except (OSError, TableError) as e:
        print(f"generate.py: {e}", file=sys.stderr)
        return 1
    problems = check(operations)
    if problems:
        for p in problems:
            print(f"generate.py: {options.table}: {p}", file=sys.stderr)
        return 1
    if options.core:
        write_core(operations, options.table, options.core)
    if options.facade:
        write_facade(operations, options.table, options.facade)
    if options.check:
        counts = ", ".join(f"{n} {k}" for k, n in EXPECTED_KINDS.items())
        print(f"{len(operations)} operations ({counts})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
