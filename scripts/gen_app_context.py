#!/usr/bin/env python3
"""Turns config/app.json and config/capabilities/*.json into app_config.h.

The program reads no configuration at run time: every value below becomes a
literal of the generated header, and the permission table is fixed at build time.
"""
import json
import pathlib
import sys


def cxx_string(text: str) -> str:
    return json.dumps(text, ensure_ascii=False)


def main() -> None:
    config_dir, out_path = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    app = json.loads((config_dir / "app.json").read_text(encoding="utf-8"))
    window = app["mainWindow"]
    updater = app["updater"]
    allowed: list[str] = []
    http_allow: list[str] = []
    opener_allow: list[str] = []
    for cap_file in sorted((config_dir / "capabilities").glob("*.json")):
        cap = json.loads(cap_file.read_text(encoding="utf-8"))
        for service, commands in cap["permissions"].items():
            allowed += [f"{service}/{command}" for command in commands]
        http_allow += cap["scopes"]["http"]["allow"]
        opener_allow += cap["scopes"]["opener"]["allow"]
    allowed = sorted(set(allowed))

    def str_array(name: str, items: list[str]) -> str:
        body = ",\n".join(f"    {cxx_string(i)}" for i in items)
        return f"inline constexpr std::array<std::string_view, {len(items)}> {name} = {{\n{body}\n}};\n"

    text = f"""// Generated from config/ by scripts/gen_app_context.py. Do not edit.
#pragma once

#include <array>
#include <string_view>

namespace tarnel::config {{

inline constexpr std::string_view kProductName = {cxx_string(app["productName"])};
inline constexpr std::string_view kVersion = {cxx_string(app["version"])};
inline constexpr std::string_view kIdentifier = {cxx_string(app["identifier"])};

struct WindowSettings {{
    std::string_view label, title, url;
    int width, height, min_width, min_height;
    bool decorations, resizable, shadow, drag_drop, zoom_hotkeys, incognito;
}};
inline constexpr WindowSettings kMainWindow = {{
    {cxx_string(window["label"])}, {cxx_string(window["title"])}, {cxx_string(window["url"])},
    {window["width"]}, {window["height"]}, {window["minWidth"]}, {window["minHeight"]},
    {str(window["decorations"]).lower()}, {str(window["resizable"]).lower()}, {str(window["shadow"]).lower()},
    {str(window["dragDropEnabled"]).lower()}, {str(window["zoomHotkeysEnabled"]).lower()}, {str(window["incognito"]).lower()},
}};

{str_array("kUpdaterEndpoints", updater["endpoints"])}
inline constexpr std::string_view kUpdaterPubkey = {cxx_string(updater["pubkey"])};

// "<service>/<command>", sorted, for binary search.
{str_array("kAllowedServiceCommands", allowed)}
// Scheme, host and optional port of each allowed HTTPS origin; every path.
{str_array("kHttpAllowList", http_allow)}
{str_array("kOpenerAllowList", opener_allow)}
{str_array("kAssetScope", app["security"]["assetProtocol"]["scope"])}
}}  // namespace tarnel::config
"""
    out_path.parent.mkdir(parents=True, exist_ok=True)
    if not out_path.exists() or out_path.read_text(encoding="utf-8") != text:
        out_path.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
