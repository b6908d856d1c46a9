"""The recipes a Markdown document marks, as the tests that run them read
them: a line `<!-- recipe: ID -->` right above a fenced code block."""

import re


class RecipeError(Exception):
    pass


def markdown_recipes(path):
    """Each marked recipe of the document at `path`, in order, as (ID,
    text), the text with a line feed at its end. A mark with no code block
    under it, a block never closed, or an ID marked twice is a RecipeError,
    which names the line."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    seen = set()
    for i, line in enumerate(lines):
        mark = re.fullmatch(r"<!-- recipe: ([a-z-]+) -->", line)
        if not mark:
            continue
        rid = mark[1]
        if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
            raise RecipeError(f"{path} line {i + 1}: recipe {rid} is not followed by a code block")
        try:
            end = lines.index("```", i + 2)
        except ValueError:
            raise RecipeError(f"{path} line {i + 2}: the code block of recipe {rid} is never closed") from None
        if rid in seen:
            raise RecipeError(f"{path} line {i + 1}: recipe {rid} is marked twice")
        seen.add(rid)
        found.append((rid, "\n".join(lines[i + 2:end]) + "\n"))
    return found
