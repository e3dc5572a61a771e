"""Writes the module's stubs, __init__.pyi, from __init__.pyi.in: each
default written `...` there becomes the extension's own, as its signature
gives it, so that a default is written once (in the library).

    python3 render_stubs.py TEMPLATE OUTPUT    (with the built module importable)
"""

import os
import re
import sys

# The built package, not the source folder beside this script.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
import morvane._morvane as extension  # noqa: E402
from morvane._arguments import signature  # noqa: E402


def signature_defaults(function):
    """The defaults of `function`'s parameters, as the text its signature shows."""
    return {name: default for name, _, default, _ in signature(function) if default is not None}


def render(template):
    out, defaults, function = [], {}, None
    for line in template.splitlines(keepends=True):
        opened = re.match(r"def (\w+)\(", line)
        if opened:
            function = opened.group(1)
            defaults = signature_defaults(getattr(extension, function))
        parameter = re.match(r"(\s+)(\w+)(: [^=]+ = )\.\.\.(,?\n)", line)
        if parameter and function is not None:
            name = parameter.group(2)
            if name not in defaults:
                raise SystemExit(f"{function}() has no default for {name}")
            value = defaults[name].replace("'", '"')
            line = f"{parameter.group(1)}{name}{parameter.group(3)}{value}{parameter.group(4)}"
        out.append(line)
    return "".join(line for line in out if not line.startswith("# "))


def main():
    template, output = sys.argv[1], sys.argv[2]
    with open(template) as source:
        text = render(source.read())
    with open(output, "w") as target:
        target.write(text)


if __name__ == "__main__":
    main()
