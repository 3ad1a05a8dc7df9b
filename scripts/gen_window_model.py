#!/usr/bin/env python3
"""Generates the window model's boilerplate from the window name registry.

Usage: gen_window_model.py PROPERTIES.tsv CALLBACKS.tsv OUT_DIR

Reads desktop/window_properties.tsv (name, type, direction, default,
aliases) and desktop/window_callbacks.tsv (name, arguments, aliases) and
writes into OUT_DIR:
  window_model.h / window_model.cpp  one QObject per page model: one
      Q_PROPERTY per property (setters compare first and notify only on a
      change), one Q_INVOKABLE per callback that runs the installed handler,
      if any; and the WindowModel that owns one of each;
  window_names.h  the registry as constexpr tables: every canonical name with
      its kind, direction and model, and every alias with the name it stands
      for.
A line "[key]" in either file starts the entries of the model `key` (class
KeyModel, `WindowModel::key()`); entries before the first such line belong to
the shell model, which holds what every page needs.
A registry that breaks a rule (unknown type or direction, a default that does
not fit its type, a name or alias given twice) stops the build with the line
number and the reason.
"""
import pathlib
import re
import sys

TYPES = {
    "string": ("QString", "const QString&"),
    "bool": ("bool", "bool"),
    "int": ("int", "int"),
    "length": ("double", "double"),
    "model": ("QObject*", "QObject*"),
}
DIRECTIONS = {"in", "in-out", "out", "private", "constant"}
ARG_TYPES = {"string": "const QString&", "bool": "bool", "int": "int"}
NAME = re.compile(r"^[a-z][a-z0-9_]*$")
SECTION = re.compile(r"^\[([a-z]+)\]$")
SHELL = "shell"


class RegistryError(Exception):
    pass


def rows(path):
    """(line number, model key, cells) of every entry; a "[key]" line names the model of those below."""
    model = SHELL
    for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").split("\n"), 1):
        if not line.strip() or line.startswith("#"):
            continue
        section = SECTION.match(line)
        if section:
            model = section.group(1)
            continue
        yield number, model, line.split("\t")


def class_of(model):
    return model.capitalize() + "Model"


def models_of(props, callbacks):
    """The model keys in the order the registry first names them, the shell first."""
    keys = [SHELL]
    for entry in props + callbacks:
        if entry["model"] not in keys:
            keys.append(entry["model"])
    return keys


def check_name(where, name, seen):
    if not NAME.match(name):
        raise RegistryError(f"{where}: '{name}' is not a lower-case identifier")
    if name in seen:
        raise RegistryError(f"{where}: '{name}' is already {seen[name]}")


def aliases_of(text):
    return [a.strip() for a in text.split(",") if a.strip()]


def read_properties(path, seen):
    props = []
    for number, model, cells in rows(path):
        where = f"{path}:{number}"
        if len(cells) != 5:
            raise RegistryError(f"{where}: expected 5 tab-separated columns, found {len(cells)}")
        name, kind, direction, default, aliases = cells
        check_name(where, name, seen)
        seen[name] = "a property"
        if kind not in TYPES:
            raise RegistryError(f"{where}: unknown type '{kind}'")
        if direction not in DIRECTIONS:
            raise RegistryError(f"{where}: unknown direction '{direction}'")
        if kind == "bool" and default not in ("true", "false"):
            raise RegistryError(f"{where}: a bool defaults to true or false, not '{default}'")
        if kind == "int" and not re.fullmatch(r"-?[0-9]+", default):
            raise RegistryError(f"{where}: '{default}' is not an int")
        if kind == "length" and not re.fullmatch(r"-?[0-9]+(\.[0-9]+)?", default):
            raise RegistryError(f"{where}: '{default}' is not a length")
        if kind == "model" and default:
            raise RegistryError(f"{where}: a model starts empty")
        if direction == "constant" and kind != "string":
            raise RegistryError(f"{where}: only texts are constant")
        props.append({"name": name, "kind": kind, "direction": direction, "default": default,
                      "aliases": aliases_of(aliases), "where": where, "model": model})
    return props


def read_callbacks(path, seen):
    callbacks = []
    for number, model, cells in rows(path):
        where = f"{path}:{number}"
        if len(cells) != 3:
            raise RegistryError(f"{where}: expected 3 tab-separated columns, found {len(cells)}")
        name, arguments, aliases = cells
        check_name(where, name, seen)
        seen[name] = "a callback"
        args = []
        for argument in (a.strip() for a in arguments.split(",") if a.strip()):
            parts = argument.split()
            if len(parts) != 2 or parts[0] not in ARG_TYPES or not NAME.match(parts[1]):
                raise RegistryError(f"{where}: argument '{argument}' is not '<string|bool|int> <name>'")
            args.append((parts[0], parts[1]))
        callbacks.append({"name": name, "args": args, "aliases": aliases_of(aliases), "where": where,
                          "model": model})
    return callbacks


def check_aliases(entries, seen):
    for entry in entries:
        for alias in entry["aliases"]:
            check_name(entry["where"], alias, seen)
            seen[alias] = f"an alias of {entry['name']}"


def cpp_string(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            raise RegistryError(f"control character in default '{text}'")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def initial_value(prop):
    kind, default = prop["kind"], prop["default"]
    if kind == "string":
        return f"QStringLiteral({cpp_string(default)})" if default else "QString()"
    if kind == "model":
        return "nullptr"
    if kind == "length":
        return default if "." in default else default + ".0"
    return default


def handler_type(callback):
    return "std::function<void(" + ", ".join(ARG_TYPES[t] for t, _ in callback["args"]) + ")>"


def model_class(name, props, callbacks):
    out = [f"class {name} : public QObject {{", "  Q_OBJECT"]
    for p in props:
        ctype = TYPES[p["kind"]][0]
        if p["direction"] == "constant":
            out.append(f"  Q_PROPERTY({ctype} {p['name']} READ {p['name']} CONSTANT)")
        else:
            out.append(f"  Q_PROPERTY({ctype} {p['name']} READ {p['name']} WRITE set_{p['name']} "
                       f"NOTIFY {p['name']}Changed)")
    out += ["", " public:", f"  explicit {name}(QObject* parent = nullptr);", ""]
    for p in props:
        ctype, ptype = TYPES[p["kind"]]
        out.append(f"  {ctype} {p['name']}() const {{ return {p['name']}_; }}")
        if p["direction"] != "constant":
            out.append(f"  void set_{p['name']}({ptype} value);")
    if callbacks:
        out.append("")
        out.append("  // Raising a callback runs its handler; without one nothing happens. A later")
        out.append("  // installation replaces the earlier one.")
    for c in callbacks:
        params = ", ".join(f"{ARG_TYPES[t]} {n}" for t, n in c["args"])
        out.append(f"  Q_INVOKABLE void {c['name']}({params});")
        out.append(f"  void install_{c['name']}({handler_type(c)} handler);")
    out += ["", " signals:"]
    for p in props:
        if p["direction"] != "constant":
            out.append(f"  void {p['name']}Changed();")
    out += ["", " private:"]
    for p in props:
        out.append(f"  {TYPES[p['kind']][0]} {p['name']}_ = {initial_value(p)};")
    for c in callbacks:
        out.append(f"  {handler_type(c)} {c['name']}_handler_;")
    out += ["};", ""]
    return out


def window_class(keys):
    out = ["// The window's models, one per page and the shell every page shares: the",
           "// application sets each property on the model of the page that reads it.",
           "class WindowModel : public QObject {", "  Q_OBJECT"]
    for key in keys:
        out.append(f"  Q_PROPERTY(bw::{class_of(key)}* {key} READ {key}_for_qml CONSTANT)")
    out += ["", " public:", "  explicit WindowModel(QObject* parent = nullptr);", ""]
    for key in keys:
        out.append(f"  {class_of(key)}& {key}() {{ return {key}_; }}")
        out.append(f"  const {class_of(key)}& {key}() const {{ return {key}_; }}")
    out += ["", " private:"]
    for key in keys:
        out.append(f"  {class_of(key)}* {key}_for_qml() {{ return &{key}_; }}")
    for key in keys:
        out.append(f"  {class_of(key)} {key}_{{this}};")
    out += ["};", ""]
    return out


def header(props, callbacks):
    out = ["#pragma once",
           "// Generated by scripts/gen_window_model.py from desktop/window_properties.tsv and",
           "// desktop/window_callbacks.tsv. Edit the registry, not this file.",
           "", "#include <QObject>", "#include <QString>", "", "#include <functional>", "",
           "namespace bw {", "",
           "// The typed surface between the application and the window's QML: each",
           "// model holds its page's properties, and its callbacks with their handlers.", ""]
    keys = models_of(props, callbacks)
    for key in keys:
        out += model_class(class_of(key), [p for p in props if p["model"] == key],
                           [c for c in callbacks if c["model"] == key])
    out += window_class(keys)
    out += ["}  // namespace bw", ""]
    return "\n".join(out)


def model_source(name, props, callbacks):
    out = [f"{name}::{name}(QObject* parent) : QObject(parent) {{}}", ""]
    for p in props:
        if p["direction"] == "constant":
            continue
        ptype = TYPES[p["kind"]][1]
        out += [f"void {name}::set_{p['name']}({ptype} value) {{",
                f"  if ({p['name']}_ == value) return;",
                f"  {p['name']}_ = value;",
                f"  emit {p['name']}Changed();", "}", ""]
    for c in callbacks:
        params = ", ".join(f"{ARG_TYPES[t]} {n}" for t, n in c["args"])
        names = ", ".join(n for _, n in c["args"])
        out += [f"void {name}::{c['name']}({params}) {{",
                # A copy, so that a handler that replaces itself is not destroyed while it runs.
                f"  const auto handler = {c['name']}_handler_;",
                f"  if (handler) handler({names});", "}", "",
                f"void {name}::install_{c['name']}({handler_type(c)} handler) {{",
                f"  {c['name']}_handler_ = std::move(handler);", "}", ""]
    return out


def source(props, callbacks):
    out = ["// Generated by scripts/gen_window_model.py. Edit the registry, not this file.",
           '#include "window_model.h"', "", "namespace bw {", ""]
    for key in models_of(props, callbacks):
        out += model_source(class_of(key), [p for p in props if p["model"] == key],
                            [c for c in callbacks if c["model"] == key])
    out += ["WindowModel::WindowModel(QObject* parent) : QObject(parent) {}", "",
            "}  // namespace bw", ""]
    return "\n".join(out)


def names_header(props, callbacks):
    out = ["#pragma once",
           "// Generated by scripts/gen_window_model.py from the window name registry.",
           "", "#include <array>", "#include <optional>", "#include <string_view>", "",
           "namespace bw {", "",
           "enum class WindowNameKind { Property, Callback };", "",
           "struct WindowName {", "  std::string_view name;", "  WindowNameKind kind;",
           "  std::string_view direction;  // properties only: in, in-out, out, private, constant",
           "  std::string_view model;      // the key of the model that holds it: WindowModel::<model>()",
           "};", "",
           "struct WindowNameAlias {", "  std::string_view alias;", "  std::string_view name;", "};", ""]
    out.append(f"inline constexpr std::array<WindowName, {len(props) + len(callbacks)}> kWindowNames{{{{")
    for p in props:
        out.append(f'    {{"{p["name"]}", WindowNameKind::Property, "{p["direction"]}", "{p["model"]}"}},')
    for c in callbacks:
        out.append(f'    {{"{c["name"]}", WindowNameKind::Callback, "", "{c["model"]}"}},')
    out.append("}};")
    aliases = [(a, e["name"]) for e in props + callbacks for a in e["aliases"]]
    out.append("")
    out.append(f"inline constexpr std::array<WindowNameAlias, {len(aliases)}> kWindowNameAliases{{{{")
    for alias, name in aliases:
        out.append(f'    {{"{alias}", "{name}"}},')
    out.append("}};")
    out += ["",
            "// The canonical name for a canonical name or an alias; nothing for an unknown name.",
            "constexpr std::optional<std::string_view> canonical_window_name(std::string_view name) {",
            "  for (const auto& entry : kWindowNames)",
            "    if (entry.name == name) return entry.name;",
            "  for (const auto& entry : kWindowNameAliases)",
            "    if (entry.alias == name) return entry.name;",
            "  return std::nullopt;", "}", "", "}  // namespace bw", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    # Unchanged outputs keep their time stamps, so nothing recompiles needlessly.
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.write_text(text, encoding="utf-8")


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        seen = {}
        props = read_properties(argv[1], seen)
        callbacks = read_callbacks(argv[2], seen)
        check_aliases(props + callbacks, seen)
        outputs = {"window_model.h": header(props, callbacks),
                   "window_model.cpp": source(props, callbacks),
                   "window_names.h": names_header(props, callbacks)}
    except (RegistryError, OSError, UnicodeDecodeError) as error:
        print(f"window registry: {error}", file=sys.stderr)
        return 1
    out_dir = pathlib.Path(argv[3])
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, text in outputs.items():
        write_if_changed(out_dir / name, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
