#!/usr/bin/env python3
# Writes the web engine target's seed corpus and dictionary: the bundled pages, and small pages whose style
# sheets import one another many times, nested tables (spelled with character references, escapes, imports
# and upper case too), costly selectors, reopened formatting elements, images inline and drawn large, long
# words and many large glyphs, prose, NUL bytes and huge sizes, beside the tests' hostile pages that
# webengine_seeds.cpp writes. Sections are split at "\n--\n": the page, the status text, a.css, b.css,
# c.css, i.png.
import os, sys
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "content", "data", "ui")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
S = "\n--\n"
def bundled(path, mode="r"):
    with open(os.path.join(root, path), mode) as f:
        return f.read()
seeds = {
    "menu": bundled("mainMenu.titleScreen/index.html"),
    "loading": bundled("sys.loadingScreenWindow/index.html") + S + "Writing '<b>data/x</b>' to Disk",
    "fan": "<link rel=stylesheet href=a.css>" + S + S + "@import 'b.css';" * 10 + S + "@import 'c.css';" * 10 + S + "b{font-weight:700}",
    "image": "<img src=i.png><div style='background:url(i.png) repeat;height:1e10px;width:50%'>x</div>" + S * 5
             + bundled("mainMenu.titleScreen/cloud.png", "rb").decode("latin-1"),
    "tables": "<table><tr><td colspan=3>" * 5 + "x\0y" + "</td></tr></table>" * 5,
    "csstables": "<style>div{display:table-cell}</style>" + "<div>" * 6 + "x",
    "selectors": "<style>span div div div{color:red} a ~ b + c > d:not(.x){}</style>" + "<div>" * 10 + "<b>a</b> <a>x</a>",
    "formatting": "<p><b id=1><i><u>x<p>y</b>z</i>",
    "reftables": "<div style=\"display:&#116;able-cell\">" * 12 + "x",
    "importtables": "<style>@import 'a.css';</style>" + "<div>" * 12 + S + S + "div{display:inline-table}",
    "escapes": "<style>\\64iv{d\\69splay:t\\61ble-row}</style>" + "<DIV STYLE='DISPLAY:TABLE'>" * 8 + "x",
    "spans": "<div style='display:table'><b style='display:table-cell' colspan=1000>x</b>"
             + "<i style='display:table-row'></i>" * 20,
    "longword": "<body style='font-size:512px'>" + "".join(chr(0x100 + i % 1770) for i in range(3000)),
    "glyphs": "<body style='line-height:0;font-size:300px'>" + "W " * 2000,
    "inlineimages": "<img src=i.png width=60><img src=i.png style='height:20px'>"
                    + "<img src=i.png width=4000 height=4000 style='position:absolute'>" * 50 + S * 5
                    + bundled("mainMenu.titleScreen/cloud.png", "rb").decode("latin-1"),
    "prose": "<p>" + "word " * 2000 + "<p>" + "other words " * 500,
    "media": "<style>@media screen { body div { height: 99999999999px; font-size: 3em } }</style><div><div>t</div></div>"
             + S + "<span>status</span>",
}
for name, text in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(text.encode("utf-8") if name == "longword" else text.encode("latin-1"))
words = ["\\x0a--\\x0a", "@import", "url(", "<link rel=stylesheet href=a.css>", "'a.css'", "'b.css'", "'c.css'",
         "<table>", "<td colspan=", "<div>", "<style>", ":not(", " ~ ", " > ", "display:table", "<img src=i.png>",
         "height:", "em", "1e10", "/**/", "&#116;", "\\\\61", "display:inline-table", "display:table-row",
         "display:table-cell", "colspan=1000", "font-size:512px", "line-height:0", "width=4000"]
with open(os.path.join(out, "..", os.path.basename(out) + ".dict"), "w") as f:
    f.writelines(f'"{w}"\n' for w in words)
