#!/usr/bin/env python3
"""Writes the Win32 window's design tables (design.h) from the Qt designs (.ui files).

Usage: uidesign.py OUTPUT.cpp FILE.ui...

Every fact comes from the .ui: a control's kind from its class and properties, its place,
text, focus order and check state, the window's caption, place, size and font size. What
Win32 needs beyond that is said in the .ui itself: the font face in the window's dynamic
property windowsFontFamily, a picture's resource number by its file's name (:/generate.png
is IDI_GENERATE as an icon, :/about.jpg IDR_ABOUT as a picture), a text colour by the
control's style sheet.
"""

import pathlib
import re
import sys
import xml.etree.ElementTree as ET


class DesignError(Exception):
    pass


def prop(widget, name):
    """The value element of a property the widget sets, or None."""
    for p in widget.findall("property"):
        if p.get("name") == name:
            return p[0]
    return None


def text_of(widget, name, default=""):
    value = prop(widget, name)
    return default if value is None else (value.text or "")


def flag(widget, name):
    value = prop(widget, name)
    return value is not None and value.text == "true"


def geometry(widget, where):
    rect = prop(widget, "geometry")
    if rect is None:
        raise DesignError(f"{where} has no geometry")
    return [int(rect.find(k).text) for k in ("x", "y", "width", "height")]


def resource_stem(value):
    """generate for <iconset>...:/generate.png</iconset> or <pixmap>:/generate.png</pixmap>."""
    path = (value.findtext("normaloff") or value.text or "").strip()
    return re.sub(r"\W", "_", pathlib.PurePosixPath(path).stem).upper()


def color_of(widget, where):
    sheet = text_of(widget, "styleSheet")
    if not sheet:
        return None
    match = re.fullmatch(r"\s*color:\s*#([0-9a-fA-F]{6});?\s*", sheet)
    if not match:
        raise DesignError(f"{where}: only a text colour can be said in a style sheet, not {sheet!r}")
    r, g, b = (int(match.group(1)[i : i + 2], 16) for i in (0, 2, 4))
    return f"0x00{b:02X}{g:02X}{r:02X}"


def control_of(widget, where):
    """The control's kind, text and picture as the Win32 window makes it."""
    cls = widget.get("class")
    text = text_of(widget, "text")
    picture = None
    if cls == "QLabel":
        pixmap = prop(widget, "pixmap")
        if pixmap is not None:
            kind, text, picture = "Picture", "", "IDR_" + resource_stem(pixmap)
        elif re.search(r"AlignH?Center", text_of(widget, "alignment")):
            kind = "StaticText"
        else:
            kind = "Label"
    elif cls == "QLineEdit":
        kind = "Edit"
    elif cls == "QPlainTextEdit":
        kind, text = "Memo", text_of(widget, "plainText")
    elif cls == "QPushButton":
        icon = prop(widget, "icon")
        if flag(widget, "flat"):
            kind = "FlatButton"
        elif icon is not None:
            kind, picture = "PictureButton", "IDI_" + resource_stem(icon)
        else:
            kind = "Button"
    elif cls == "QToolButton" and flag(widget, "autoRaise"):
        kind = "FlatButton"
    elif cls == "QCheckBox":
        kind = "CheckBox"
    elif cls == "QListView":
        kind, text = "ListBox", ""
    else:
        raise DesignError(f"{where}: the Win32 window has no control like a {cls}")
    return kind, text, picture


def literal(text):
    """A C++ literal of the text, its characters as they are (the file is UTF-8)."""
    out = []
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append(f"\\{ord(c):03o}")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


# Kinds that take the focus unless the design says otherwise.
FOCUSABLE = {"Edit", "Memo", "Button", "PictureButton", "CheckBox", "ListBox"}


def window_of(path):
    root = ET.parse(path).getroot()
    window = root.find("widget")
    name = window.get("name")
    tabstops = [t.text for t in root.findall("tabstops/tabstop")]
    # A main window keeps its controls in its central widget.
    area = window.find("widget[@class='QWidget']") if window.get("class") == "QMainWindow" else window
    controls = []
    for widget in area.findall("widget"):
        control = widget.get("name")
        where = f"{path.name}: {control}"
        kind, text, picture = control_of(widget, where)
        left, top, width, height = geometry(widget, where)
        if control in tabstops:
            tab = tabstops.index(control)
        elif kind in FOCUSABLE and text_of(widget, "focusPolicy") != "Qt::NoFocus":
            raise DesignError(f"{where} takes the focus but has no place in the tab stops")
        else:
            tab = -1
        checked = "true" if flag(widget, "checked") else "false"
        color = color_of(widget, where) or "SystemTextColor"
        fields = [literal(control), kind, left, top, width, height, literal(text), tab, checked, picture or "0", color]
        controls.append("    {" + ", ".join(str(f) for f in fields) + "},")
    for tab in tabstops:
        if area.find(f"widget[@name='{tab}']") is None:
            raise DesignError(f"{path.name}: the tab stop {tab} names no control")
    actions = {a.get("name"): text_of(a, "text") for a in window.findall("action")}
    menu = []
    for bar in window.findall("widget[@class='QMenuBar']"):
        for item in bar.findall("addaction"):
            item_name = item.get("name")
            if item_name not in actions:
                raise DesignError(f"{path.name}: the menu bar names no action {item_name} (submenus are not made)")
            menu.append(f"    {{{literal(item_name)}, {literal(actions[item_name])}}},")
    font = prop(window, "font")
    face = text_of(window, "windowsFontFamily")
    if font is None or not face:
        raise DesignError(f"{path.name}: {name} needs a font and a windowsFontFamily")
    left, top, width, height = geometry(window, f"{path.name}: {name}")
    return name, {
        "caption": text_of(window, "windowTitle"),
        "place": (left, top, width, height),
        "face": face,
        "points": int(font.findtext("pointsize")),
        "controls": controls,
        "menu": menu,
    }


def main(output, designs):
    parts = [
        f"// Made by cmake/uidesign.py from {', '.join(p.name for p in designs)}; edit those, not this.",
        '#include "design.h"',
        '#include "resource.h"',
        "",
        "namespace {",
        "using enum ControlKind;",
    ]
    windows = []
    for path in designs:
        name, w = window_of(path)
        windows.append((name, w))
        parts.append(f"constexpr ControlDesign {name}Controls[] = {{")
        parts.extend(w["controls"])
        parts.append("};")
        if w["menu"]:
            parts.append(f"constexpr MenuItemDesign {name}Menu[] = {{")
            parts.extend(w["menu"])
            parts.append("};")
    parts.append("} // namespace")
    parts.append("")
    for name, w in windows:
        left, top, width, height = w["place"]
        menu = f"{name}Menu" if w["menu"] else "{}"
        parts.append(
            f"const WindowDesign {name}Design = {{{literal(name)}, {literal(w['caption'])}, {left}, {top}, "
            f"{width}, {height}, {literal(w['face'])}, {w['points']}, {name}Controls, {menu}}};"
        )
    text = "\n".join(parts) + "\n"
    pathlib.Path(output).write_text(text, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    try:
        main(sys.argv[1], [pathlib.Path(p) for p in sys.argv[2:]])
    except (DesignError, ET.ParseError, OSError) as error:
        sys.exit(f"uidesign.py: {error}")
