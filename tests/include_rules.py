#!/usr/bin/env python3
"""Each folder of src/ includes only what its README.md says it may, and
its comments name only files that exist.

Every folder's README ends with "May include: a, b, and the public
headers." Each #include "folder/..." of its files must name a folder of
that list, and #include <morvane/...> needs "the public headers". A file
a comment names ("counting_walk.hpp", "docs/performance.md") must be one
of the project's.

Usage: include_rules.py SRC_DIR
"""

import os
import re
import sys


def files_named_in_comments(src):
    """Comments of src/ that name a file the project does not have."""
    root = os.path.dirname(os.path.abspath(src))
    have = set()
    for folder, _, names in os.walk(root):
        if "/." in folder or "/build" in folder[len(root):]:
            continue
        for name in names:
            have.add(name)
            have.add(os.path.relpath(os.path.join(folder, name), root))
    failures = []
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".cpp", ".hpp", ".in")):
                continue
            path = os.path.join(folder, name)
            for number, line in enumerate(open(path), 1):
                comment = line.partition("//")[2]
                for named in re.findall(r"[\w/.-]+\.(?:cpp|hpp|md|py)(?:\.in)?(?![\w.])", comment):
                    named = named.strip("./")
                    if named in have or os.path.basename(named) in have or named.startswith("<"):
                        continue
                    failures.append("%s:%d names %s, which is no file of the project"
                                    % (os.path.relpath(path, src), number, named))
    return failures


def main():
    src = sys.argv[1]
    failures = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        readme = os.path.join(path, "README.md")
        if not os.path.exists(readme):
            failures.append("%s has no README.md" % folder)
            continue
        rule = re.search(r"May include: (.*?)\.\s*$", open(readme).read(), re.S)
        if rule is None:
            failures.append("%s/README.md says nothing of what it may include" % folder)
            continue
        words = [w.strip() for w in re.split(r",|\band\b", rule.group(1).replace("\n", " ")) if w.strip()]
        public = "the public headers" in words
        allowed = {w for w in words if w != "the public headers"}
        for name in sorted(os.listdir(path)):
            if not name.endswith((".cpp", ".hpp", ".in")):
                continue
            for number, line in enumerate(open(os.path.join(path, name)), 1):
                private = re.match(r'\s*#\s*include\s+"([a-z_]+)/', line)
                if private and private.group(1) not in allowed:
                    failures.append("%s/%s:%d includes %s/, which %s/README.md does not allow"
                                    % (folder, name, number, private.group(1), folder))
                if re.match(r"\s*#\s*include\s+<morvane/", line) and not public:
                    failures.append("%s/%s:%d includes a public header, which %s/README.md does not allow"
                                    % (folder, name, number, folder))
    failures += files_named_in_comments(src)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
