#!/usr/bin/env python3
"""Each folder of src/ includes only what its README.md says it may.

Every folder's README ends with "May include: a, b, and the public
headers." Each #include "folder/..." of its files must name a folder of
that list, and #include <morvane/...> needs "the public headers".

Usage: include_rules.py SRC_DIR
"""

import os
import re
import sys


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
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
