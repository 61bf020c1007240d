"""Every relative link of the project's Markdown pages leads somewhere: to a
file or folder of the tree and, with a #fragment, to a heading of that page."""

import re
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```", re.S | re.M)


def pages():
    return sorted(p for p in REPO.rglob("*.md")
                  if not {".git", "build"} & set(p.relative_to(REPO).parts))


def anchor(heading):
    """The fragment a forge gives a heading: lower case, punctuation dropped,
    blanks made hyphens."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    text = FENCE.sub("", page.read_text())
    return {anchor(line.lstrip("#")) for line in text.splitlines() if line.startswith("#")}


def links(page):
    return LINK.findall(FENCE.sub("", page.read_text()))


def test_the_pages_have_links_to_check():
    assert any(links(page) for page in pages())


def broken_links(page):
    broken = []
    for target in links(page):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):  # https:, mailto:
            continue
        path, _, fragment = target.partition("#")
        file = (page.parent / path).resolve() if path else page
        if not file.exists():
            broken.append(f"{target}: no such file")
        elif fragment and file.suffix == ".md" and fragment not in anchors(file):
            broken.append(f"{target}: no heading #{fragment}")
    return broken


@pytest.mark.parametrize("page", pages(), ids=lambda p: str(p.relative_to(REPO)))
def test_every_relative_link_resolves(page):
    assert broken_links(page) == []


def test_broken_links_are_found(tmp_path):
    (tmp_path / "other.md").write_text("## How it's `built`\n```\n# not a heading\n```\n")
    page = tmp_path / "page.md"
    page.write_text("# Title\n[a](missing.md) [b](#title) [c](#other) [d](https://x/y)\n"
                    "[e](other.md#how-its-built) [f](other.md#not-a-heading) [g](.)\n")
    assert broken_links(page) == ["missing.md: no such file", "#other: no heading #other",
                                  "other.md#not-a-heading: no heading #not-a-heading"]


# The documents a team relies on, each reached from the README (and so
# checked above like every page).
DOCUMENTS = ["CHANGELOG.md", "SECURITY.md", "docs/app-guide.md", "docs/shipping.md",
             "docs/design.md", "docs/testing.md"]


def test_the_readme_links_every_document():
    scanned = {str(page.relative_to(REPO)) for page in pages()}
    linked = {target.partition("#")[0] for target in links(REPO / "README.md")}
    assert [d for d in DOCUMENTS if d not in scanned or d not in linked] == []


def test_the_stable_texts_are_the_programs():
    """What the README promises to keep, and the examples' outcome readers
    look for, is what the program logs."""
    readme = (REPO / "README.md").read_text()
    table = re.search(r"\| Fatal record begins with \|.*?\n\n", readme, re.S).group(0)
    prefixes = re.findall(r'^\| "([^"]+)" \|', table, re.M)
    texts = ["Update completed successfully", "Restarting app: ", "App restarted"]
    assert "Error replacing app: " in prefixes and all(f'"{t}' in readme for t in texts)
    sources = "".join(p.read_text() for p in (REPO / "cmd" / "updater").glob("*.cpp"))
    sources += "".join(p.read_text() for p in (REPO / "cmd" / "updater").glob("*.h"))
    assert [t for t in prefixes + texts if f'"{t}' not in sources] == []
